#include "BinData.h"
#include "DataFixtures.h"
#include "LogCapture.h"
#include "PultcfgVocabulary.h"
#include "pultcfg.h"

#include <QTemporaryDir>
#include <QTest>

// The start-up check of the PultCfg names, on a table a site might ship: the tables are built once a
// process, so this test loads its own table first thing.
class TestPultcfgNames : public QObject
{
    Q_OBJECT
private slots:
    void namesThatDoNotReadBackAreLogged();
};

void TestPultcfgNames::namesThatDoNotReadBackAreLogged()
{
    bindata::registerFileVersions();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    NameTables tables;
    tables.pultcfgEventNames = {{1, QStringLiteral("Хорошее")},
                                {2, QStringLiteral("Плохое\", событие")}, // a quote before a comma
                                {3, QStringLiteral("Хорошее")}};          // a name two codes share
    tables.pultcfgStateNames = {{0, QStringLiteral("Нет данных")},
                                {4, QStringLiteral("Взят, автоматика отключена")}, // a comma in a list item
                                {5, QStringLiteral("a  b")},                       // a run of blanks
                                {6, QStringLiteral("Норма")},
                                {7, QStringLiteral(" Норма2")}};
    QVERIFY(DataFixtures::writeNameTables(dir.path(), tables));

    LogCapture capture;
    QVERIFY(initPultcfgTables(dir.path())); // the program still starts
    QCOMPARE(capture.messages(QtCriticalMsg),
             QStringList{
                 QStringLiteral("[initPultcfgTables] Имена Data/Eventsp.bin не читаются обратно в свой код: "
                                "событие 2 \"Плохое\", событие\"; событие 3 \"Хорошее\"; "
                                "состояние 4 \"Взят, автоматика отключена\"; состояние 5 \"a  b\"; "
                                "состояние 7 \" Норма2\"")});
    QCOMPARE(pultcfg::namesNotReadBack().size(), 5);
}

QTEST_GUILESS_MAIN(TestPultcfgNames)
#include "tst_pultcfgnames.moc"
