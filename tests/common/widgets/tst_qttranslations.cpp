// The toolkit's own texts in Russian once a window program's start-up has loaded Qt's catalogue: the
// standard buttons of the boxes the programs ask, the file dialog's labels, the calendar's month names;
// a folder without the catalogue is refused with a warning.

#include "Dialogs.h"
#include "QtTranslations.h"
#include "ScreenShots.h"
#include "ScriptedDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCalendarWidget>
#include <QFileDialog>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

class TestQtTranslations : public QObject
{
    Q_OBJECT

private slots:
    void missingCatalogue();
    void russianTexts();
};

void TestQtTranslations::missingCatalogue()
{
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Русские тексты Qt не найдены")));
    QVERIFY(!installQtTranslations(empty.path()));
}

void TestQtTranslations::russianTexts()
{
    QVERIFY2(installQtTranslations(), qPrintable(qtTranslationsFolder()));

    // The question TorvSetup asks when its window closes with changes unsaved, as the user sees it.
    const QMessageBox::StandardButtons buttons = QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel;
    ScriptedDialogs dialogs;
    Dialogs::Request asked;
    dialogs.whileShown([&asked](const Dialogs::Request &request) {
        asked = request;
        const QString error = ScreenShots::saveBox(request, QMessageBox::Warning, QStringLiteral("TorvSetup"),
                                                   QStringLiteral("qt-texts-russian"));
        QVERIFY2(error.isEmpty(), qPrintable(error));
    });
    Dialogs::warning(nullptr, QStringLiteral("Конфигуратор"), QStringLiteral("Сохранить изменения?"), buttons,
                     QMessageBox::Save);
    QVERIFY(asked.buttons == buttons);
    QMessageBox box(QMessageBox::Warning, asked.title, asked.text, asked.buttons);
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("Отмена"));
    QCOMPARE(box.button(QMessageBox::Save)->text(), QStringLiteral("Сохранить"));

    QFileDialog files;
    files.setOption(QFileDialog::DontUseNativeDialog);
    QCOMPARE(files.labelText(QFileDialog::LookIn), QStringLiteral("Перейти к:"));
    QCOMPARE(files.labelText(QFileDialog::Reject), QStringLiteral("Отмена"));

    QCOMPARE(QLocale().language(), QLocale::Russian);
    QCalendarWidget calendar;
    QCOMPARE(calendar.locale().standaloneMonthName(1), QStringLiteral("январь"));
}

QTEST_MAIN(TestQtTranslations)
#include "tst_qttranslations.moc"
