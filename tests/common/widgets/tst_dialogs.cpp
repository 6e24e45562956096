// The dialogs seam: headless, every dialog is answered as a user who declines would answer it and
// nothing waits; a test's answerer takes precedence and sees every dialog.

#include "Dialogs.h"
#include "ScriptedDialogs.h"

#include <QApplication>
#include <QInputDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

// Checks what callers of the Dialogs functions get back in three settings: headless with nobody
// answering, with a ScriptedDialogs object alive, and with real toolkit windows that a timer reads
// and closes. Qt Test runs initTestCase() first and then the slots in the order declared, each
// _data slot feeding its rows to the slot of the same name. They all share one process, so
// TORV_HEADLESS_DIALOGS is common state: the early slots count on the value 1, and the two that
// need 0 change it for themselves.
class TestDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void headlessBoxes_data();
    void headlessBoxes();
    void headlessFilesAndPassword();
    void scriptedAnswers();
    void answererWithoutHeadlessMode();
    void boxFitsItsTitle_data();
    void boxFitsItsTitle();
};

void TestDialogs::initTestCase()
{
    // Later slots change the variable at run time and expect isHeadless() to follow, so its value
    // must not be cached at first use.
    qputenv("TORV_HEADLESS_DIALOGS", "1");
    QVERIFY(Dialogs::isHeadless());
}

void TestDialogs::headlessBoxes_data()
{
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("answer");
    // Where both Discard and Cancel are offered, Cancel must win: Discard would lose the changes.
    QTest::newRow("save, discard, cancel")
        << int(QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel) << int(QMessageBox::Cancel);
    QTest::newRow("yes, no") << int(QMessageBox::Yes | QMessageBox::No) << int(QMessageBox::No);
    // With no refusing button in the set, the one button there is has to be the answer.
    QTest::newRow("ok alone") << int(QMessageBox::Ok) << int(QMessageBox::Ok);
    QTest::newRow("ok, cancel") << int(QMessageBox::Ok | QMessageBox::Cancel) << int(QMessageBox::Cancel);
    QTest::newRow("retry, abort") << int(QMessageBox::Retry | QMessageBox::Abort) << int(QMessageBox::Abort);
}

void TestDialogs::headlessBoxes()
{
    QFETCH(int, buttons);
    QFETCH(int, answer);
    // The same set goes through all four functions without a default button, so the answer must
    // depend on the set alone and not on the kind of box.
    const auto set = QMessageBox::StandardButtons(buttons);
    QCOMPARE(int(Dialogs::warning(nullptr, QStringLiteral("TorvPass"), QStringLiteral("Сохранить изменения?"),
                                  set)),
             answer);
    QCOMPARE(int(Dialogs::question(nullptr, QStringLiteral("Вопрос"), QStringLiteral("Удалить?"), set)),
             answer);
    QCOMPARE(int(Dialogs::critical(nullptr, QStringLiteral("Ошибка"), QStringLiteral("Текст"), set)), answer);
    QCOMPARE(int(Dialogs::information(nullptr, QStringLiteral("Сообщение"), QStringLiteral("Текст"), set)),
             answer);
}

void TestDialogs::headlessFilesAndPassword()
{
    QCOMPARE(
        Dialogs::openFileName(nullptr, QStringLiteral("Фото"), QDir::tempPath(), QStringLiteral("*.jpg")),
        QString());
    QCOMPARE(Dialogs::saveFileName(nullptr, QStringLiteral("Экспорт")), QString());
    QCOMPARE(Dialogs::existingFolder(nullptr, QStringLiteral("Папка")), QString());
    // Starts true so that the check below proves the call wrote false. The empty text is not
    // enough, since a user could also accept an empty password.
    bool ok = true;
    QCOMPARE(Dialogs::password(nullptr, QStringLiteral("Вход"), QStringLiteral("Пароль:"), &ok), QString());
    QVERIFY(!ok);
}

void TestDialogs::scriptedAnswers()
{
    // Headless mode is still on here, so getting Save instead of Cancel shows that the queue is
    // asked first. The two texts are used up in order: the file name, then the password.
    ScriptedDialogs dialogs;
    dialogs.answerNext(QMessageBox::Save);
    dialogs.answerNextText(QStringLiteral("/tmp/photo.jpg"));
    dialogs.answerNextText(QStringLiteral("секрет"));

    QCOMPARE(Dialogs::warning(nullptr, QStringLiteral("TorvPass"), QStringLiteral("Сохранить изменения?"),
                              QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                              QMessageBox::Save),
             QMessageBox::Save);
    QCOMPARE(Dialogs::openFileName(nullptr, QStringLiteral("Фото"), QStringLiteral("/home"),
                                   QStringLiteral("*.jpg")),
             QStringLiteral("/tmp/photo.jpg"));
    bool ok = false;
    QCOMPARE(Dialogs::password(nullptr, QStringLiteral("Вход"), QStringLiteral("Пароль:"), &ok),
             QStringLiteral("секрет"));
    QVERIFY(ok);
    // Nothing queued: declined.
    QCOMPARE(Dialogs::question(nullptr, QStringLiteral("Вопрос"), QStringLiteral("Удалить?")),
             QMessageBox::No);

    // Requests are kept in call order, and the question that found no queued answer is recorded
    // too, which makes four.
    const QList<Dialogs::Request> asked = dialogs.asked();
    QCOMPARE(asked.size(), 4);
    QCOMPARE(asked.at(0).kind, Dialogs::Warning);
    QCOMPARE(asked.at(0).text, QStringLiteral("Сохранить изменения?"));
    QCOMPARE(asked.at(0).buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    QCOMPARE(asked.at(0).defaultButton, QMessageBox::Save);
    QCOMPARE(asked.at(1).kind, Dialogs::OpenFile);
    QCOMPARE(asked.at(1).folder, QStringLiteral("/home"));
    QCOMPARE(asked.at(1).filter, QStringLiteral("*.jpg"));
    QCOMPARE(asked.at(2).kind, Dialogs::Password);
    QCOMPARE(asked.at(2).text, QStringLiteral("Пароль:"));
    QCOMPARE(asked.at(3).kind, Dialogs::Question);
}

void TestDialogs::answererWithoutHeadlessMode()
{
    // An installed answerer answers even where the toolkit's dialogs would be shown, so a test never
    // waits for a click.
    qputenv("TORV_HEADLESS_DIALOGS", "0");
    QVERIFY(!Dialogs::isHeadless());
    {
        // The inner block ends the answerer's life before the slot ends; boxFitsItsTitle() runs
        // later and needs dialogs that reach the screen.
        ScriptedDialogs dialogs;
        dialogs.answerNext(QMessageBox::Discard);
        QCOMPARE(Dialogs::warning(nullptr, QStringLiteral("TorvPass"), QStringLiteral("Сохранить изменения?"),
                                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel),
                 QMessageBox::Discard);
        QCOMPARE(dialogs.count(), 1);
    }
    qputenv("TORV_HEADLESS_DIALOGS", "1");
}

void TestDialogs::boxFitsItsTitle_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    // Each title is longer than its text, so a box sized by the text alone would come out too
    // narrow.
    QTest::newRow("error") << int(Dialogs::Critical) << QStringLiteral("Ошибка в TorvPass")
                           << QStringLiteral("Ошибка.");
    QTest::newRow("fatal") << int(Dialogs::Critical) << QStringLiteral("Фатальная ошибка в TorvSetup")
                           << QStringLiteral("Нет связи.");
    QTest::newRow("information") << int(Dialogs::Information) << QStringLiteral("Информация TorvPass")
                                 << QStringLiteral("Готово.");
    // The toolkit's prompt is as narrow as its label.
    QTest::newRow("password") << int(Dialogs::Password)
                              << QStringLiteral("Пароль на конфигуратор TorvSetup, повтор")
                              << QStringLiteral("Пароль:");
}

void TestDialogs::boxFitsItsTitle()
{
    // The toolkit's own box or password prompt, as a user sees it: wide enough for its title beside the
    // frame's icon and buttons, however short its text.
    QFETCH(int, kind);
    QFETCH(QString, title);
    QFETCH(QString, text);
    qputenv("TORV_HEADLESS_DIALOGS", "0");
    // A failed QCOMPARE or QVERIFY returns from the slot at once; the destructor restores headless
    // mode on that path as well.
    const struct Headless
    {
        ~Headless() { qputenv("TORV_HEADLESS_DIALOGS", "1"); }
    } headlessAgain;
    // The timer's lambda fills width and echo while the dialog call blocks. Both start at values
    // that fail the checks, so a dialog that was never seen cannot pass.
    int width = 0;
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    // Declared after the variables its lambda captures by reference, so it is destroyed before
    // them.
    QTimer poll;
    poll.setInterval(5);
    connect(&poll, &QTimer::timeout, this, [&] {
        QWidget *dialog = QApplication::activeModalWidget();
        // A dialog not yet on screen may not have its final size; the next tick, 5 ms later, looks
        // again.
        if (!dialog || !dialog->isVisible())
            return;
        // Read before accept() or click(), which close the dialog.
        width = dialog->width();
        if (auto *prompt = qobject_cast<QInputDialog *>(dialog)) {
            echo = prompt->textEchoMode();
            prompt->setTextValue(QStringLiteral("тайна"));
            prompt->accept();
        } else if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
            box->button(QMessageBox::Ok)->click();
        }
    });
    // Must run before the dialog call, which returns only once the dialog is closed; the dialog's
    // own event loop delivers the ticks.
    poll.start();
    if (kind == Dialogs::Password) {
        bool ok = false;
        QCOMPARE(Dialogs::password(nullptr, title, text, &ok), QStringLiteral("тайна"));
        QVERIFY(ok);
        QCOMPARE(echo, QLineEdit::Password);
    } else {
        const QMessageBox::StandardButton answer = kind == Dialogs::Critical
                                                       ? Dialogs::critical(nullptr, title, text)
                                                       : Dialogs::information(nullptr, title, text);
        QCOMPARE(answer, QMessageBox::Ok);
    }
    const int titleWidth = QFontMetrics(QApplication::font()).horizontalAdvance(title);
    // The 120 px are the allowance for the frame's icon and buttons: a title of 200 px needs a
    // window of at least 320 px.
    QVERIFY2(width >= titleWidth + 120,
             qPrintable(QStringLiteral("%1 px for a title of %2 px").arg(width).arg(titleWidth)));
}

// The slots show widgets, so they need the QApplication that QTEST_MAIN creates.
QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
