// Russian as the window programs' locale on a host whose own is English: the start-up makes it Qt's
// system locale (with which Qt's file dialog writes the sizes and dates of files) and the default one
// (the widgets' dates and month names), before the application exists, and leaves the host's
// environment to the C library and to the programs started from here.

#include "QtTranslations.h"
#include "ScreenShots.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLocale>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

namespace {

const QByteArray hostLocale = "en_US.UTF-8";
const QByteArray hostLanguages = "en_US:en";

} // namespace

class TestRussianLocale : public QObject
{
    Q_OBJECT

private slots:
    void systemAndDefaultLocale();
    void hostEnvironmentKept();
    void fileDialogDetails();
};

void TestRussianLocale::systemAndDefaultLocale()
{
    const QLocale system = QLocale::system();
    QCOMPARE(system.language(), QLocale::Russian);
    QCOMPARE(system.territory(), QLocale::Russia);
    QCOMPARE(system.uiLanguages().value(0), QStringLiteral("ru-RU"));
    const QDateTime moment(QDate(2026, 12, 14), QTime(10, 11));
    QCOMPARE(system.toString(moment, QLocale::ShortFormat), QStringLiteral("14.12.2026 10:11"));
    QCOMPARE(system.standaloneMonthName(12), QStringLiteral("декабрь"));
    // Qt's Russian data has no Russian names of the binary units: the number is Russian, the unit not.
    QCOMPARE(system.formattedDataSize(3670016), QStringLiteral("3,50 MiB"));

    QCOMPARE(QLocale().language(), QLocale::Russian);
    QCalendarWidget calendar;
    QCOMPARE(calendar.locale().monthName(12), QStringLiteral("декабря"));
}

void TestRussianLocale::hostEnvironmentKept()
{
    QCOMPARE(qgetenv("LC_ALL"), hostLocale);
    QCOMPARE(qgetenv("LANGUAGE"), hostLanguages);
    const QProcessEnvironment started = QProcessEnvironment::systemEnvironment();
    QCOMPARE(started.value(QStringLiteral("LC_ALL")), QString::fromLatin1(hostLocale));
}

void TestRussianLocale::fileDialogDetails()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("план первого этажа.png"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(QByteArray(3670016, 'x')), qint64(3670016));
        QVERIFY(file.setFileTime(QDateTime(QDate(2026, 12, 14), QTime(10, 11)),
                                 QFileDevice::FileModificationTime));
    }

    // Qt's own dialog, as the programs show it where the system offers none (Linux without a desktop).
    QFileDialog dialog(nullptr, QStringLiteral("Сохранить выделенные строки в файл"), dir.path());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.resize(760, 420);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *model = dialog.findChild<QFileSystemModel *>();
    QVERIFY(model);
    QTRY_COMPARE(model->index(path, 1).data().toString(), QStringLiteral("3,50 MiB"));
    QCOMPARE(model->index(path, 3).data().toString(), QStringLiteral("14.12.2026 10:11"));

    auto *view = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
    QVERIFY(view);
    view->header()->resizeSection(0, 220);
    view->header()->resizeSection(1, 90);
    view->header()->resizeSection(2, 150);
    view->header()->resizeSection(3, 140);
    QTest::qWait(0);
    TORV_SAVE_SCREEN(&dialog, QStringLiteral("TorvSetup"), QStringLiteral("file-dialog-russian"));
}

int main(int argc, char **argv)
{
    // A host whose locale is English in every category and language list.
    qputenv("LC_ALL", hostLocale);
    qputenv("LANG", hostLocale);
    qputenv("LANGUAGE", hostLanguages);
    // As the window programs start.
    useRussianLocale();
    QApplication app(argc, argv);
    installQtTranslations();
    TestRussianLocale test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_russianlocale.moc"
