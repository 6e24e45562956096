// The configurator window's shell over a site's "Base" folder: the server's options written into
// config.ini and read back by the server's own settings reader, save-all and what it leaves pending,
// the close question, undo, the plan editor's keys, and the keys page: keys.csv written with every field
// and read back by the server's own key table, a failed write that keeps the list and the photographs,
// and photographs imported and fitted inside 1920 x 1080.

#include "AccessTables.h"
#include "AppPaths.h"
#include "BmKEY.h"
#include "CellTyping.h"
#include "FileErrorText.h"
#include "FileModes.h"
#include "KeyHolderFile.h"
#include "LogCapture.h"
#include "Logging.h"
#include "MainWindow.h"
#include "NamedChild.h"
#include "PlanFixtures.h"
#include "PlanPaths.h"
#include "ScreenShots.h"
#include "ScriptedDialogs.h"
#include "ServerSettings.h"
#include "ServiceControl.h"
#include "SetupFixture.h"
#include "TestFolders.h"
#include "TorvSetupEntry.h"
#include "WindowMessages.h"
#include "bmScene.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGraphicsPixmapItem>
#include <QGraphicsView>
#include <QImage>
#include <QImageReader>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <memory>

namespace {

const QString program = QStringLiteral("TorvSetup");

// Why a file could not be written where a folder stands, as the file layer says it in Russian (Qt's own
// text, translated as the program loads it).
QString folderInPlace()
{
    return fileErrorText(QCoreApplication::translate("QSaveFile", "Filename refers to a directory"));
}
const QString planUid = QStringLiteral("S0123456789A");

const QByteArray
    keysCsv("00000000000000a1,\"Яковлев Яков\"\n"
            "00000000000000b2,\"Борисова Белла\"\n"
            "00000000000000c3,\"Алексеев Алексей\",\"пропуск до 2030\",\"Склад\",\"Кладовщик\",\"12,5\"\n"
            "../x,\"Не код\"\n");

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A photograph of the size: a sky over a field, a JPEG or PNG file.
bool writePicture(const QString &path, QSize size, const char *format = "PNG")
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(QColor(0x87, 0xb5, 0xe0));
    QPainter painter(&picture);
    painter.fillRect(QRect(0, size.height() * 2 / 3, size.width(), size.height()), QColor(0x4f, 0x8a, 0x3c));
    painter.setBrush(QColor(0xf4, 0xd0, 0x3f));
    painter.drawEllipse(QPoint(size.width() / 4, size.height() / 4), size.height() / 8, size.height() / 8);
    painter.end();
    QDir().mkpath(QFileInfo(path).absolutePath());
    return picture.save(path, format);
}

QString photo(const char *code)
{
    return keyPhotoPath(QLatin1String(code));
}

} // namespace

class TestConfiguratorShell : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void optionsReadByTheServer();
    void nothingPendingWritesNothing();
    void failedOptionsWriteIsReported();
    void closeQuestion_data();
    void closeQuestion();
    void closeStaysWhenTheSaveFails();
    void saveAllWritesEveryPage();
    void saveAllGoesOnPastAFailure();
    void saveAllWritesTheOptions();
    void keysReadByTheServer();
    void failedKeyWriteKeepsListAndPhotographs();
    void savesIntoAReadOnlyFolder();
    void refusedKeyCodeIsExplained_data();
    void refusedKeyCodeIsExplained();
    void photoImport_data();
    void photoImport();
    void photoImportRefusals();
    void photoImportAfterARecode_data();
    void photoImportAfterARecode();
    void undoRestores();
    void undoThenTyping();
    void planKeys();
    void keysPagePicture();

private:
    template <typename T> T *child(const QString &name) const { return namedChild<T>(window.get(), name); }
    void click(const char *button) { child<QAbstractButton>(QLatin1String(button))->click(); }
    QTableView *keyTable() const { return child<QTableView>(QStringLiteral("tableKEY")); }
    QModelIndex keyRow(const QByteArray &code, int column = 0) const;
    // Adds the key "0000000000000000" and commits the name editor it opens unchanged.
    bool addKey();
    void openWindow();
    // Blocks a file: a folder stands where it belongs.
    bool block(const QString &path) { return QDir().mkpath(path + QStringLiteral("/kept")); }

    TestProgramFolder folder;
    // The test framework's message handler while the program's stands in for it.
    QtMessageHandler testHandler = nullptr;
    std::unique_ptr<ScriptedDialogs> dialogs;
    std::unique_ptr<MainWindow> window;
};

void TestConfiguratorShell::initTestCase()
{
    QCoreApplication::setApplicationName(program);
    setTorvSetupIdentity();
    QVERIFY(folder.copyShippedData());
    AppPaths::setDataDir(folder.path());
    QCOMPARE(prepareConfiguratorData(folder.path()), QString());
}

void TestConfiguratorShell::init()
{
    QDir(folder.filePath(QStringLiteral("Base"))).removeRecursively();
    QCOMPARE(SetupFixture::writeBase(folder.path()), QString());
    QVERIFY(writeFile(KeyHolderFile::filePath(), keysCsv));
    QVERIFY(writePicture(photo("00000000000000a1"), QSize(300, 400), "JPG"));
    QVERIFY(writePicture(photo("00000000000000c3"), QSize(300, 400), "JPG"));
    // The plan list of config.ini, which the options leave alone.
    QSettings config(MainWindow::configFilePath(), QSettings::IniFormat);
    config.beginWriteArray(QStringLiteral("Maps"), 1);
    config.setArrayIndex(0);
    config.setValue(QStringLiteral("uid"), planUid);
    config.endArray();
    config.sync();
    dialogs = std::make_unique<ScriptedDialogs>();
}

void TestConfiguratorShell::cleanup()
{
    window.reset();
    dialogs.reset();
    // A test that logs through the program's handler gives the test's own back.
    if (testHandler) {
        closeProgramLogs();
        qInstallMessageHandler(std::exchange(testHandler, nullptr));
    }
}

void TestConfiguratorShell::openWindow()
{
    window = std::make_unique<MainWindow>();
    window->showNormal();
    window->resize(1440, 900);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The fixture's consoles that do not load are named once, at start.
    dialogs->clear();
}

QModelIndex TestConfiguratorShell::keyRow(const QByteArray &code, int column) const
{
    const QAbstractItemModel *model = keyTable()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, 1).data().toString().toLatin1() == code)
            return model->index(row, column);
    }
    return QModelIndex();
}

bool TestConfiguratorShell::addKey()
{
    click("btnAddKey");
    return commitEditor(keyTable()->viewport()->findChild<QLineEdit *>());
}

void TestConfiguratorShell::optionsReadByTheServer()
{
    openWindow();
    child<QSpinBox>(QStringLiteral("serverPort"))->setValue(40001);
    child<QSpinBox>(QStringLiteral("serverPortPKU"))->setValue(40003);
    // "0 - отключить": no web server.
    child<QSpinBox>(QStringLiteral("webPort"))->setValue(0);
    child<QCheckBox>(QStringLiteral("cbTls"))->setChecked(true);
    child<QSpinBox>(QStringLiteral("nonResponse"))->setValue(45);
    child<QSpinBox>(QStringLiteral("hysteresisADC"))->setValue(7);
    child<QCheckBox>(QStringLiteral("onlyShInPart"))->setChecked(false);
    child<QSpinBox>(QStringLiteral("pkuSKUD"))->setValue(200);
    QVERIFY(window->close());
    QCOMPARE(dialogs->count(), 0);

    // Check boxes as their check state; the plan list stays.
    QSettings stored(MainWindow::configFilePath(), QSettings::IniFormat);
    QCOMPARE(stored.value(QStringLiteral("Options/webTls")).toString(), QStringLiteral("2"));
    QCOMPARE(stored.value(QStringLiteral("Options/onlyShInPart")).toString(), QStringLiteral("0"));
    QCOMPARE(stored.value(QStringLiteral("Options/webPort")).toString(), QStringLiteral("0"));
    QCOMPARE(stored.value(QStringLiteral("Maps/1/uid")).toString(), planUid);

    const ServerSettings server = ServerSettings::read(MainWindow::configFilePath());
    QCOMPARE(server.serverPort, quint16(40001));
    QCOMPARE(server.serverPortPKU, quint16(40003));
    QCOMPARE(server.webPort, quint16(0));
    QCOMPARE(server.webTls, true);
    QCOMPARE(server.nonResponse, quint8(45));
    QCOMPARE(server.hysteresisADC, quint8(7));
    QCOMPARE(server.onlyShInPart, false);
    QCOMPARE(server.pkuSKUD, quint8(200));
}

void TestConfiguratorShell::nothingPendingWritesNothing()
{
    openWindow();
    QVERIFY(!window->hasPendingChanges());
    const QMap<QString, QByteArray> before = filesUnder(folder.path());
    click("btnSave");
    QCOMPARE(filesUnder(folder.path()), before);

    // The close asks nothing, yet writes the options again.
    QVERIFY(QFile::remove(MainWindow::configFilePath()));
    QVERIFY(window->close());
    QCOMPARE(dialogs->count(), 0);
    QCOMPARE(ServerSettings::read(MainWindow::configFilePath()).serverPort, quint16(55001));
    QCOMPARE(ServerSettings::read(MainWindow::configFilePath()).pkuSKUD, quint8(255));
}

void TestConfiguratorShell::failedOptionsWriteIsReported()
{
    openWindow();
    QVERIFY(QFile::remove(MainWindow::configFilePath()));
    QVERIFY(block(MainWindow::configFilePath()));
    // Before a start: reported, and the service is not started (nothing was asked either).
    // The line names the file and the reason.
    const QString line = QStringLiteral("[MainWindow::saveOptions] Настройки сервера не сохранены (%1): %2")
                             .arg(folderInPlace(), MainWindow::configFilePath());
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(line));
    click("buttonServiceStart");
    QVERIFY(!window->serviceControl().isBusy());
    // At the close: reported, and the window closes (it could never close otherwise).
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(line));
    QVERIFY(window->close());
    QCOMPARE(dialogs->count(), 0);

    // Once the file can be written again, the same window object writes it.
    QDir(MainWindow::configFilePath()).removeRecursively();
    window->show();
    QVERIFY(window->close());
    QCOMPARE(ServerSettings::read(MainWindow::configFilePath()).serverPort, quint16(55001));
}

void TestConfiguratorShell::closeQuestion_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("saved");
    QTest::newRow("save") << int(QMessageBox::Save) << true << true;
    QTest::newRow("discard") << int(QMessageBox::Discard) << true << false;
    QTest::newRow("cancel") << int(QMessageBox::Cancel) << false << false;
    QTest::newRow("escape") << int(QMessageBox::NoButton) << false << false;
}

void TestConfiguratorShell::closeQuestion()
{
    QFETCH(int, answer);
    QFETCH(bool, closes);
    QFETCH(bool, saved);
    openWindow();
    click("btnAddKey");
    QVERIFY(window->hasPendingChanges());
    QCOMPARE(window->pendingFiles(), QStringList{KeyHolderFile::filePath()});

    QString boxError;
    dialogs->whileShown([&boxError](const Dialogs::Request &request) {
        boxError = ScreenShots::saveBox(request, QMessageBox::Warning, program,
                                        QStringLiteral("torvsetup-close-question"));
    });
    dialogs->answerNext(QMessageBox::StandardButton(answer));
    QCOMPARE(window->close(), closes);
    dialogs->whileShown({});
    QVERIFY2(boxError.isEmpty(), qPrintable(boxError));
    QCOMPARE(dialogs->count(), 1);
    const Dialogs::Request question = dialogs->asked().first();
    QCOMPARE(question.kind, Dialogs::Warning);
    QCOMPARE(question.title, QStringLiteral("Конфигуратор"));
    QCOMPARE(question.text, QStringLiteral("Сохранить изменения?"));
    QCOMPARE(question.buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    QCOMPARE(question.defaultButton, QMessageBox::Save);

    QCOMPARE(window->isVisible(), !closes);
    QCOMPARE(window->hasPendingChanges(), !saved);
    QCOMPARE(fileBytes(KeyHolderFile::filePath()) == keysCsv, !saved);
    if (saved) {
        KeyHolders stored;
        KeyHolderFile::load(KeyHolderFile::filePath(), &stored);
        QCOMPARE(stored.names.value("0000000000000000"), QStringLiteral("Ф.И.О."));
    }
}

void TestConfiguratorShell::closeStaysWhenTheSaveFails()
{
    openWindow();
    click("btnAddKey");
    // One console's files fail as well; the other changed console's are written.
    click("btnAddPKU");
    QVERIFY(block(pkuFileName(2)));
    click("btnAddPKU");
    QCOMPARE(window->changedConsoles(), QSet<quint8>({2, 3}));
    QVERIFY(QFile::remove(KeyHolderFile::filePath()));
    QVERIFY(block(KeyHolderFile::filePath()));

    dialogs->answerNext(QMessageBox::Save);
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("PKU002\\.bin")));
    QVERIFY(!window->close());
    QVERIFY(window->isVisible());
    QVERIFY(QFile::exists(pkuFileName(3)));
    QCOMPARE(window->changedConsoles(), QSet<quint8>({2}));
    QVERIFY(window->hasPendingChanges());
    // The key list's own box, then the files that stay unsaved.
    const QList<Dialogs::Request> asked = dialogs->asked();
    QCOMPARE(asked.last().kind, Dialogs::Warning);
    QCOMPARE(asked.last().title, QStringLiteral("Конфигуратор"));
    const QStringList unsaved{pkuFileName(2), pwdFileName(2), KeyHolderFile::filePath()};
    QCOMPARE(window->pendingFiles(), unsaved);
    QCOMPARE(asked.last().text, QStringLiteral("Не удалось сохранить:\n") + unsaved.join(QLatin1Char('\n')));
    QCOMPARE(asked.at(asked.size() - 2).title, QStringLiteral("Ошибка!"));

    // Cleared, the next Save writes the rest and closes.
    QDir(pkuFileName(2)).removeRecursively();
    QDir(KeyHolderFile::filePath()).removeRecursively();
    dialogs->answerNext(QMessageBox::Save);
    QVERIFY(window->close());
    QVERIFY(QFile::exists(pkuFileName(2)));
    QVERIFY(QFile::exists(KeyHolderFile::filePath()));
}

void TestConfiguratorShell::saveAllWritesEveryPage()
{
    openWindow();
    const QString workstationsFile = folder.filePath(QStringLiteral("Base/armAccess.bin"));
    const QString operatorsFile = folder.filePath(QStringLiteral("Base/operators.bin"));
    const QByteArray workstationsBefore = fileBytes(workstationsFile);
    QVERIFY(QFile::remove(operatorsFile));
    // One edit on every page.
    click("btnAddPKU");
    click("armAdd");
    click("addPlan");
    click("operatorAdd");
    QVERIFY(addKey());
    const QString plan = window->planScene(0)->uid;
    QCOMPARE(window->pendingFiles(),
             (QStringList{pkuFileName(2), pwdFileName(2), workstationsFile, QStringLiteral("планы"),
                          operatorsFile, KeyHolderFile::filePath()}));

    click("btnSave");
    QVERIFY(!window->hasPendingChanges());
    QCOMPARE(dialogs->count(), 0);
    QVERIFY(QFile::exists(pkuFileName(2)));
    QVERIFY(fileBytes(workstationsFile) != workstationsBefore);
    QVERIFY(QFile::exists(TorvSetup::bmScene::planNameFile(plan)));
    QCOMPARE(QSettings(MainWindow::configFilePath(), QSettings::IniFormat)
                 .value(QStringLiteral("Maps/1/uid"))
                 .toString(),
             plan);
    QVERIFY(QFile::exists(operatorsFile));
    QVERIFY(fileBytes(KeyHolderFile::filePath()).contains("0000000000000000,\"Ф.И.О.\""));
    for (const char *button : {"armSave", "sceneSave", "operatorSave"})
        QVERIFY2(!child<QAbstractButton>(QLatin1String(button))->isEnabled(), button);

    // A second save-all writes nothing.
    const QMap<QString, QByteArray> before = filesUnder(folder.path());
    click("btnSave");
    QCOMPARE(filesUnder(folder.path()), before);
}

void TestConfiguratorShell::saveAllGoesOnPastAFailure()
{
    openWindow();
    click("armAdd");
    QVERIFY(addKey());
    const QString workstationsFile = folder.filePath(QStringLiteral("Base/armAccess.bin"));
    QVERIFY(QFile::remove(workstationsFile));
    QVERIFY(block(workstationsFile));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("armAccess\\.bin")));
    click("btnSave");
    // The workstation page stays pending; the key list after it is written all the same.
    QCOMPARE(window->pendingFiles(), QStringList{workstationsFile});
    QVERIFY(child<QAbstractButton>(QStringLiteral("armSave"))->isEnabled());
    QVERIFY(fileBytes(KeyHolderFile::filePath()).contains("0000000000000000,\"Ф.И.О.\""));

    // The close question's Save keeps the window while the workstations stay unsaved.
    dialogs->answerNext(QMessageBox::Save);
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("armAccess\\.bin")));
    QVERIFY(!window->close());
    QCOMPARE(dialogs->asked().last().text, QStringLiteral("Не удалось сохранить:\n") + workstationsFile);
    dialogs->answerNext(QMessageBox::Discard);
    QVERIFY(window->close());
}

void TestConfiguratorShell::saveAllWritesTheOptions()
{
    // Ports typed on the first page are pending and written by save-all, the window still open.
    openWindow();
    QVERIFY(!window->hasPendingChanges());
    child<QSpinBox>(QStringLiteral("serverPort"))->setValue(40001);
    child<QSpinBox>(QStringLiteral("webPort"))->setValue(40002);
    child<QCheckBox>(QStringLiteral("onlyShInPart"))->setChecked(true);
    QVERIFY(window->hasPendingChanges());
    QCOMPARE(window->pendingFiles(), QStringList{MainWindow::configFilePath()});

    click("btnSave");
    QVERIFY(!window->hasPendingChanges());
    QCOMPARE(dialogs->count(), 0);
    const ServerSettings server = ServerSettings::read(MainWindow::configFilePath());
    QCOMPARE(server.serverPort, quint16(40001));
    QCOMPARE(server.webPort, quint16(40002));
    QCOMPARE(server.serverPortPKU, quint16(55003));
    QCOMPARE(server.onlyShInPart, true);
    QCOMPARE(server.pkuSKUD, quint8(255));
    QCOMPARE(QSettings(MainWindow::configFilePath(), QSettings::IniFormat)
                 .value(QStringLiteral("Maps/1/uid"))
                 .toString(),
             planUid);

    // A value set back to what the file holds is no edit; a second save-all writes nothing.
    child<QSpinBox>(QStringLiteral("nonResponse"))->setValue(31);
    QVERIFY(window->hasPendingChanges());
    child<QSpinBox>(QStringLiteral("nonResponse"))->setValue(30);
    QVERIFY(!window->hasPendingChanges());
    const QMap<QString, QByteArray> before = filesUnder(folder.path());
    click("btnSave");
    QCOMPARE(filesUnder(folder.path()), before);
}

void TestConfiguratorShell::keysReadByTheServer()
{
    openWindow();
    // A name with a comma and quotes, a new key, and a removed key with a photograph.
    QVERIFY(typeIntoCell(keyTable(), keyRow("00000000000000b2"), QStringLiteral("Борисова, \"Белла\" Б.")));
    QVERIFY(addKey());
    QVERIFY(typeIntoCell(keyTable(), keyRow("0000000000000000", 1), QStringLiteral("00000000000000D4")));
    keyTable()->selectRow(keyRow("00000000000000a1").row());
    click("btnRmKey");
    QVERIFY(QFile::exists(photo("00000000000000a1")));
    QVERIFY(window->hasPendingChanges());

    // A name still in its editor when the save is clicked is saved too.
    keyTable()->setCurrentIndex(keyRow("00000000000000c3"));
    keyTable()->edit(keyRow("00000000000000c3"));
    auto *editor = keyTable()->viewport()->findChild<QLineEdit *>();
    QVERIFY(editor);
    QTRY_VERIFY(editor->hasFocus());
    editor->setText(QStringLiteral("Алексеев А. А."));
    click("btnSave");
    QCOMPARE(window->keyHolderNames().value("00000000000000c3"), QStringLiteral("Алексеев А. А."));
    QVERIFY(!window->hasPendingChanges());
    QCOMPARE(dialogs->count(), 0);
    // The removed key's photograph goes once the list is written.
    QVERIFY(!QFile::exists(photo("00000000000000a1")));
    QVERIFY(QFile::exists(photo("00000000000000c3")));

    AccessTables server;
    server.loadKeys(KeyHolderFile::filePath());
    QCOMPARE(server.keyHolders, window->keyHolderNames());
    QCOMPARE(server.keyHolders.value("00000000000000b2"), QStringLiteral("Борисова, \"Белла\" Б."));
    QCOMPARE(server.keyHolders.value("00000000000000d4"), QStringLiteral("Ф.И.О."));
    // The key programmer's fields of a key the page never touched.
    QCOMPARE(server.keyNotes, (QMap<QByteArray, QString>{{"00000000000000c3", "пропуск до 2030"}}));
    QCOMPARE(server.keyDepartments.value("00000000000000c3"), QStringLiteral("Склад"));
    QCOMPARE(server.keyPositions.value("00000000000000c3"), QStringLiteral("Кладовщик"));
    KeyHolders stored;
    KeyHolderFile::load(KeyHolderFile::filePath(), &stored);
    QCOMPARE(stored.personnelNumbers.value("00000000000000c3"), QStringLiteral("12,5"));
    QVERIFY(fileBytes(KeyHolderFile::filePath())
                .contains("00000000000000b2,\"Борисова, \"\"Белла\"\" Б.\",\"\",\"\",\"\",\"\"\n"));

    // Nothing pending any more: a second save writes nothing.
    const QMap<QString, QByteArray> before = filesUnder(folder.path());
    click("btnSave");
    QCOMPARE(filesUnder(folder.path()), before);
}

void TestConfiguratorShell::failedKeyWriteKeepsListAndPhotographs()
{
    openWindow();
    keyTable()->selectRow(keyRow("00000000000000a1").row());
    click("btnRmKey");
    QVERIFY(QFile::remove(KeyHolderFile::filePath()));
    QVERIFY(block(KeyHolderFile::filePath()));

    click("btnSave");
    QCOMPARE(dialogs->count(), 1);
    QCOMPARE(dialogs->asked().first().kind, Dialogs::Critical);
    QCOMPARE(dialogs->asked().first().title, QStringLiteral("Ошибка!"));
    QCOMPARE(dialogs->asked().first().text, QStringLiteral("Ошибка при сохранении файла:\n%1\nПричина: %2.")
                                                .arg(KeyHolderFile::filePath(), folderInPlace()));
    // Still pending, the photograph still there and still to be removed.
    QVERIFY(window->hasPendingChanges());
    QVERIFY(QFile::exists(photo("00000000000000a1")));
    QVERIFY(!window->pendingKeyPhotos().isEmpty());

    QDir(KeyHolderFile::filePath()).removeRecursively();
    click("btnSave");
    QVERIFY(!window->hasPendingChanges());
    QVERIFY(!QFile::exists(photo("00000000000000a1")));
    KeyHolders stored;
    QCOMPARE(KeyHolderFile::load(KeyHolderFile::filePath(), &stored), KeyHolderFile::Load::Loaded);
    QCOMPARE(stored.names.keys(), (QList<QByteArray>{"../x", "00000000000000b2", "00000000000000c3"}));
}

void TestConfiguratorShell::savesIntoAReadOnlyFolder()
{
    // An installer without rights to the data folder: every save says which file it could not write
    // and why, in one box each, and the log keeps the lines.
    openWindow();
    testHandler = qInstallMessageHandler(nullptr);
    openProgramLogs();
    installWindowMessageHandler(false);
    const qsizetype logged = journalTexts(QStringLiteral("Critical.log")).size();
    child<QSpinBox>(QStringLiteral("serverPort"))->setValue(40011);
    click("addPlan");
    QVERIFY(addKey());
    const QString plan = TorvSetup::bmScene::planDir(window->planScene(0)->uid);
    const QString base = folder.filePath(QStringLiteral("Base"));
    const QString keys = KeyHolderFile::filePath();
    {
        const FileModes::ScopedReadOnlyFolders readOnly({base, QFileInfo(keys).absolutePath()});
        QVERIFY(readOnly.isValid());
        QStringList boxErrors;
        const QStringList pictures{QStringLiteral("torvsetup-options-not-saved"),
                                   QStringLiteral("torvsetup-plans-not-saved"),
                                   QStringLiteral("torvsetup-keys-not-saved")};
        dialogs->whileShown([&boxErrors, &pictures, this](const Dialogs::Request &request) {
            const qsizetype shown = dialogs->count() - 1;
            if (request.kind == Dialogs::Critical && shown < pictures.size())
                boxErrors.append(
                    ScreenShots::saveBox(request, QMessageBox::Critical, program, pictures.at(shown)));
        });
        click("btnSave");
        dialogs->whileShown({});
        boxErrors.removeAll(QString());
        QVERIFY2(boxErrors.isEmpty(), qPrintable(boxErrors.join(QLatin1Char('\n'))));
    }
    const QString options = QStringLiteral("Настройки сервера не сохранены (нет прав доступа): %1")
                                .arg(MainWindow::configFilePath());
    const QString plans = QStringLiteral("Планы сохранены не полностью:\nПапка плана не создана (нет прав "
                                         "доступа): %1\nФайл не сохранён (нет прав доступа): %2")
                              .arg(plan, MainWindow::configFilePath());
    QCOMPARE(dialogs->count(), 3);
    QCOMPARE(dialogs->asked().at(0).title, QStringLiteral("Ошибка в TorvSetup"));
    QCOMPARE(dialogs->asked().at(0).text, options);
    QCOMPARE(dialogs->asked().at(1).title, QStringLiteral("Ошибка в TorvSetup"));
    QCOMPARE(dialogs->asked().at(1).text, plans);
    QCOMPARE(dialogs->asked().at(2).title, QStringLiteral("Ошибка!"));
    QCOMPARE(dialogs->asked().at(2).text,
             QStringLiteral("Ошибка при сохранении файла:\n%1\nПричина: нет прав доступа.").arg(keys));
    // The log keeps the plans' message as its lines.
    QCOMPARE(
        journalTexts(QStringLiteral("Critical.log")).mid(logged),
        QStringList{QStringLiteral("[MainWindow::saveOptions] ") + options} +
            (QStringLiteral("[MainWindow::on_sceneSave_clicked] ") + plans).split(QLatin1Char('\n')) +
            QStringList{
                QStringLiteral("[MainWindow::saveKeys] Файл не сохранён (нет прав доступа): %1").arg(keys)});
    QVERIFY(window->hasPendingChanges());

    // With the rights back the same save writes them all.
    dialogs->clear();
    click("btnSave");
    QCOMPARE(dialogs->count(), 0);
    QVERIFY(!window->hasPendingChanges());
    QCOMPARE(ServerSettings::read(MainWindow::configFilePath()).serverPort, quint16(40011));
    QVERIFY(QFile::exists(TorvSetup::bmScene::planNameFile(window->planScene(0)->uid)));
}

void TestConfiguratorShell::refusedKeyCodeIsExplained_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("reason"); // empty: no box
    const QString rule = TorvSetup::BmKEY::badCodeText;
    QTest::newRow("not hexadecimal") << "00000000000000g1" << rule;
    QTest::newRow("seventeen digits") << "000000000000000a1" << rule;
    QTest::newRow("Cyrillic") << "а1" << rule;
    QTest::newRow("another key's, in upper case")
        << "00000000000000C3" << TorvSetup::BmKEY::takenCodeText("00000000000000c3");
    QTest::newRow("its own, in upper case") << "00000000000000A1" << QString();
}

void TestConfiguratorShell::refusedKeyCodeIsExplained()
{
    // A refused code snaps back, and the installer is told why once the cell's editor has closed.
    QFETCH(QString, typed);
    QFETCH(QString, reason);
    openWindow();
    QString boxError;
    if (QByteArray(QTest::currentDataTag()) == "not hexadecimal") {
        dialogs->whileShown([&boxError](const Dialogs::Request &request) {
            boxError = ScreenShots::saveBox(request, QMessageBox::Warning, program,
                                            QStringLiteral("torvsetup-key-code-refused"));
        });
    }
    QVERIFY(typeIntoCell(keyTable(), keyRow("00000000000000a1", 1), typed));
    if (reason.isEmpty()) {
        QCoreApplication::processEvents();
        QCOMPARE(dialogs->count(), 0);
    } else {
        QTRY_COMPARE(dialogs->count(), 1);
        const Dialogs::Request box = dialogs->asked().constFirst();
        QCOMPARE(box.kind, Dialogs::Warning);
        QCOMPARE(box.title, QStringLiteral("Код ключа не принят"));
        QCOMPARE(box.text, reason);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
    dialogs->whileShown({});
    QVERIFY2(boxError.isEmpty(), qPrintable(boxError));
    // The key keeps its code, its holder and its place; nothing is pending.
    QVERIFY(keyRow("00000000000000a1").isValid());
    QCOMPARE(keyRow("00000000000000a1").data().toString(), QStringLiteral("Яковлев Яков"));
    QCOMPARE(window->keyHolderNames().value("00000000000000a1"), QStringLiteral("Яковлев Яков"));
    QVERIFY(!window->hasPendingChanges());
}

void TestConfiguratorShell::photoImport_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("stored");
    // Fitted inside 1920 x 1080 with the aspect ratio kept.
    QTest::newRow("2000×1100") << QSize(2000, 1100) << QSize(1920, 1056);
    QTest::newRow("1921×1000") << QSize(1921, 1000) << QSize(1920, 999);
    QTest::newRow("1000×2000") << QSize(1000, 2000) << QSize(540, 1080);
    QTest::newRow("1920×1080 unscaled") << QSize(1920, 1080) << QSize(1920, 1080);
    QTest::newRow("640×480 unscaled") << QSize(640, 480) << QSize(640, 480);
}

void TestConfiguratorShell::photoImport()
{
    QFETCH(QSize, source);
    QFETCH(QSize, stored);
    openWindow();
    const QString picture = folder.filePath(QStringLiteral("import/picture.png"));
    QVERIFY(writePicture(picture, source));
    keyTable()->setCurrentIndex(keyRow("00000000000000b2"));
    dialogs->answerNextText(picture);
    click("btnLoadPhoto");
    QCOMPARE(dialogs->count(), 1);
    QCOMPARE(dialogs->asked().first().kind, Dialogs::OpenFile);
    QCOMPARE(dialogs->asked().first().title, QStringLiteral("Загрузить фотографию."));
    // Shown at once, written with the key list's save.
    const QList<QGraphicsItem *> shown =
        child<QGraphicsView>(QStringLiteral("gViewKeyImg"))->scene()->items();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(static_cast<QGraphicsPixmapItem *>(shown.first())->pixmap().size(), stored);
    QVERIFY(window->hasPendingChanges());
    QVERIFY(!QFile::exists(photo("00000000000000b2")));
    click("btnSave");
    QVERIFY(!window->hasPendingChanges());
    QImageReader reader(photo("00000000000000b2"));
    QCOMPARE(reader.format(), QByteArray("jpeg"));
    QCOMPARE(reader.size(), stored);
}

void TestConfiguratorShell::photoImportAfterARecode_data()
{
    QTest::addColumn<bool>("save"); // else undo
    QTest::newRow("saved") << true;
    QTest::newRow("undone") << false;
}

void TestConfiguratorShell::photoImportAfterARecode()
{
    // Key a1 re-coded to d4 (its photograph moves at the save), a new key a1 with an imported picture:
    // neither photograph is lost, whether the list is saved or the edits undone.
    QFETCH(bool, save);
    openWindow();
    const QByteArray original = fileBytes(photo("00000000000000a1"));
    QVERIFY(!original.isEmpty());
    QVERIFY(typeIntoCell(keyTable(), keyRow("00000000000000a1", 1), QStringLiteral("00000000000000d4")));
    QVERIFY(addKey());
    QVERIFY(typeIntoCell(keyTable(), keyRow("0000000000000000", 1), QStringLiteral("00000000000000a1")));
    const QString picture = folder.filePath(QStringLiteral("import/picture.png"));
    QVERIFY(writePicture(picture, QSize(200, 100)));
    keyTable()->setCurrentIndex(keyRow("00000000000000a1"));
    dialogs->answerNextText(picture);
    click("btnLoadPhoto");
    QCOMPARE(dialogs->count(), 1);
    // Nothing moved or written yet; each key shows its own picture.
    QCOMPARE(fileBytes(photo("00000000000000a1")), original);
    QVERIFY(!QFile::exists(photo("00000000000000d4")));
    const QList<QGraphicsItem *> shown =
        child<QGraphicsView>(QStringLiteral("gViewKeyImg"))->scene()->items();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(static_cast<QGraphicsPixmapItem *>(shown.first())->pixmap().size(), QSize(200, 100));

    if (save) {
        click("btnSave");
        QVERIFY(!window->hasPendingChanges());
        QCOMPARE(fileBytes(photo("00000000000000d4")), original);
        QCOMPARE(QImageReader(photo("00000000000000a1")).size(), QSize(200, 100));
    } else {
        dialogs->answerNext(QMessageBox::Ok);
        click("btnUndo");
        QVERIFY(!window->hasPendingChanges());
        QCOMPARE(fileBytes(photo("00000000000000a1")), original);
        QVERIFY(!QFile::exists(photo("00000000000000d4")));
    }
    QVERIFY(window->pendingKeyPhotos().isEmpty());
    // After the save the photographs are those of the saved list.
    QStringList expected{QStringLiteral("00000000000000a1.jpg"), QStringLiteral("00000000000000c3.jpg")};
    if (save)
        expected << QStringLiteral("00000000000000d4.jpg");
    QCOMPARE(
        QDir(QFileInfo(photo("00000000000000a1")).path()).entryList({QStringLiteral("*.jpg")}, QDir::Files),
        expected);
}

void TestConfiguratorShell::photoImportRefusals()
{
    openWindow();
    const QString picture = folder.filePath(QStringLiteral("import/picture.png"));
    QVERIFY(writePicture(picture, QSize(200, 100)));

    // No current key: not even the file dialog.
    keyTable()->setCurrentIndex(QModelIndex());
    click("btnLoadPhoto");
    QCOMPARE(dialogs->count(), 0);

    // A code that is no key code names no photograph: nothing is asked or written.
    keyTable()->setCurrentIndex(keyRow("../x"));
    QVERIFY(keyTable()->currentIndex().isValid());
    click("btnLoadPhoto");
    QCOMPARE(dialogs->count(), 0);
    QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("Base/x.jpg"))));

    // A missing file is named.
    keyTable()->setCurrentIndex(keyRow("00000000000000b2"));
    const QString missing = folder.filePath(QStringLiteral("import/нет.jpg"));
    dialogs->answerNextText(missing);
    click("btnLoadPhoto");
    QCOMPARE(dialogs->count(), 2);
    QCOMPARE(dialogs->asked().at(1).kind, Dialogs::Warning);
    QCOMPARE(dialogs->asked().at(1).title, QStringLiteral("Не удалось открыть файл"));
    QCOMPARE(dialogs->asked().at(1).text, QStringLiteral("Файл \"%1\" не существует.").arg(missing));

    // A file that is no picture writes nothing, and says why.
    const QString text = folder.filePath(QStringLiteral("import/note.jpg"));
    QVERIFY(writeFile(text, "не картинка"));
    dialogs->clear();
    dialogs->answerNextText(text);
    QString boxError;
    dialogs->whileShown([&boxError](const Dialogs::Request &request) {
        if (request.kind == Dialogs::Warning)
            boxError = ScreenShots::saveBox(request, QMessageBox::Warning, program,
                                            QStringLiteral("torvsetup-photo-not-a-picture"));
    });
    click("btnLoadPhoto");
    dialogs->whileShown({});
    QVERIFY2(boxError.isEmpty(), qPrintable(boxError));
    QCOMPARE(dialogs->count(), 2);
    QCOMPARE(dialogs->asked().at(1).kind, Dialogs::Warning);
    QCOMPARE(dialogs->asked().at(1).title, QStringLiteral("Не удалось загрузить файл"));
    QCOMPARE(
        dialogs->asked().at(1).text,
        QStringLiteral("Не удалось загрузить файл \"%1\".\nПричина: это не изображение или изображение в "
                       "неизвестном формате.")
            .arg(text));
    QVERIFY(!QFile::exists(photo("00000000000000b2")));

    // A photograph that cannot be written at the save is logged with its path; what stands there stays.
    QVERIFY(block(photo("00000000000000b2")));
    dialogs->clear();
    dialogs->answerNextText(picture);
    click("btnLoadPhoto");
    QCOMPARE(dialogs->count(), 1);
    QTest::ignoreMessage(QtCriticalMsg,
                         qPrintable(QStringLiteral("[KeyPhotoChanges::carryOut] Не удалось записать "
                                                   "фотографию (%1): %2")
                                        .arg(folderInPlace(), photo("00000000000000b2"))));
    click("btnSave");
    QVERIFY(QFileInfo(photo("00000000000000b2") + QStringLiteral("/kept")).isDir());

    // A photograph imported for a removed and re-added code is not removed by the next save.
    QDir(photo("00000000000000b2")).removeRecursively();
    keyTable()->selectRow(keyRow("00000000000000c3").row());
    click("btnRmKey");
    QVERIFY(addKey());
    QVERIFY(typeIntoCell(keyTable(), keyRow("0000000000000000", 1), QStringLiteral("00000000000000c3")));
    keyTable()->setCurrentIndex(keyRow("00000000000000c3"));
    dialogs->clear();
    dialogs->answerNextText(picture);
    click("btnLoadPhoto");
    QCOMPARE(dialogs->count(), 1);
    click("btnSave");
    QCOMPARE(QImageReader(photo("00000000000000c3")).size(), QSize(200, 100));
}

void TestConfiguratorShell::undoRestores()
{
    openWindow();
    const QList<QByteArray> keys = window->keyHolderNames().keys();
    const QList<quint8> consoles = window->consoles().keys();
    keyTable()->selectRow(keyRow("00000000000000a1").row());
    click("btnRmKey");
    click("btnAddKey");
    click("btnAddPKU");
    child<QSpinBox>(QStringLiteral("webPort"))->setValue(0);
    QVERIFY(window->hasPendingChanges());

    // Cancel changes nothing.
    click("btnUndo");
    QCOMPARE(dialogs->count(), 1);
    const Dialogs::Request question = dialogs->asked().first();
    QCOMPARE(question.kind, Dialogs::Question);
    QCOMPARE(question.title, QStringLiteral("Подтвердите"));
    QCOMPARE(question.text, QStringLiteral("Отменить изменения?"));
    QCOMPARE(question.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(question.defaultButton, QMessageBox::NoButton);
    QVERIFY(window->hasPendingChanges());

    QString boxError;
    dialogs->whileShown([&boxError](const Dialogs::Request &request) {
        // The consoles reloaded name the fixture's damaged files in boxes of their own.
        if (request.kind == Dialogs::Question)
            boxError = ScreenShots::saveBox(request, QMessageBox::Question, program,
                                            QStringLiteral("torvsetup-undo-question"));
    });
    dialogs->answerNext(QMessageBox::Ok);
    click("btnUndo");
    dialogs->whileShown({});
    QVERIFY2(boxError.isEmpty(), qPrintable(boxError));

    // Everything as the files hold it; the removal of the photograph is forgotten.
    QVERIFY(!window->hasPendingChanges());
    QCOMPARE(window->keyHolderNames().keys(), keys);
    QCOMPARE(keyTable()->model()->rowCount(), keys.size());
    QCOMPARE(window->consoles().keys(), consoles);
    QCOMPARE(child<QSpinBox>(QStringLiteral("webPort"))->value(), 55002);
    QVERIFY(window->pendingKeyPhotos().isEmpty());
    QVERIFY(window->applyKeyPhotoChanges());
    QVERIFY(QFile::exists(photo("00000000000000a1")));
    QCOMPARE(fileBytes(KeyHolderFile::filePath()), keysCsv);
}

void TestConfiguratorShell::undoThenTyping()
{
    // An edit undone leaves no editor text behind that the next keystroke would store again.
    openWindow();
    auto *name = child<QLineEdit>(QStringLiteral("namePKU"));
    QTableView *consoles = child<QTableView>(QStringLiteral("tablePkuInfo"));
    const int row = int(window->consoles().keys().indexOf(1));
    consoles->selectRow(row);
    const QString stored = window->consoles().value(1)->namePKU;
    QCOMPARE(name->text(), stored);
    name->end(false);
    name->insert(QStringLiteral(" ✓"));
    QCOMPARE(window->consoles().value(1)->namePKU, stored + QStringLiteral(" ✓"));

    dialogs->answerNext(QMessageBox::Ok);
    click("btnUndo");
    QVERIFY(window->changedConsoles().isEmpty());
    QCOMPARE(window->consoles().value(1)->namePKU, stored);
    QCOMPARE(name->text(), stored);
    QCOMPARE(consoles->selectionModel()->currentIndex().row(), row);
    QVERIFY(consoles->selectionModel()->isRowSelected(row, QModelIndex()));

    QTest::keyClicks(name, QStringLiteral("X"));
    QCOMPARE(window->consoles().value(1)->namePKU, stored + QStringLiteral("X"));
    QCOMPARE(window->changedConsoles(), QSet<quint8>({1}));
}

void TestConfiguratorShell::planKeys()
{
    openWindow();
    auto *tabs = child<QTabWidget>(QStringLiteral("tabWidgetView"));
    // No plan tab: the keys do nothing.
    QCOMPARE(tabs->count(), 0);
    QTest::keyClick(window.get(), Qt::Key_Plus);
    QTest::keyClick(window.get(), Qt::Key_Escape);

    QVERIFY(PlanFixtures::writePlan(planUid, QStringLiteral("Первый этаж"), QSize(600, 400)));
    // Read the plans again (the button is off while no plan was edited).
    QVERIFY(QMetaObject::invokeMethod(window.get(), "on_sceneLoad_clicked"));
    QCOMPARE(tabs->count(), 1);
    child<QStackedWidget>(QStringLiteral("stackedWidget"))->setCurrentIndex(1);
    auto *view = qobject_cast<QGraphicsView *>(tabs->currentWidget());
    QVERIFY(view);
    TorvSetup::bmScene *scene = window->planScene(0);

    QTest::keyClick(window.get(), Qt::Key_Plus);
    QTest::keyClick(window.get(), Qt::Key_Plus);
    QCOMPARE(view->transform().m11(), 1.1 * 1.1);
    QCOMPARE(view->transform().m22(), 1.1 * 1.1);
    QTest::keyClick(window.get(), Qt::Key_Asterisk);
    QVERIFY(view->transform().isIdentity());
    QTest::keyClick(window.get(), Qt::Key_Equal);
    QTest::keyClick(window.get(), Qt::Key_Minus);
    QCOMPARE(view->transform().m11(), 1.1 * 0.9);
    QTest::keyClick(window.get(), Qt::Key_0);
    QVERIFY(view->transform().isIdentity());

    // Escape while nothing is placed changes nothing.
    QSignalSpy changed(scene, &TorvSetup::bmScene::signalChangStateNum);
    const qsizetype items = scene->items().size();
    QTest::keyClick(window.get(), Qt::Key_Escape);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(scene->items().size(), items);

    // A half-drawn polygon: Escape drops all its points and ends placing.
    constexpr quint8 polygon = 0x02;
    scene->beginPlace(polygon);
    for (const QPoint &at : {QPoint(100, 100), QPoint(200, 120), QPoint(150, 220)})
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->mapFromScene(at));
    QCOMPARE(scene->items().size(), items + 1);
    QTest::keyClick(window.get(), Qt::Key_Escape);
    QVERIFY(!scene->placing);
    QCOMPARE(scene->items().size(), items);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first(), (QList<QVariant>{QVariant::fromValue(ushort(0)), QVariant::fromValue(ushort(0)),
                                               QVariant::fromValue(TorvSetup::unitType(3))}));
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);

    // Space starts placing again what was placed last, out of drag mode.
    view->setDragMode(QGraphicsView::ScrollHandDrag);
    QTest::keyClick(window.get(), Qt::Key_Space);
    QVERIFY(scene->placing);
    QCOMPARE(scene->placeType, polygon);
    QCOMPARE(view->dragMode(), QGraphicsView::NoDrag);
    // Return finishes the polygon being drawn.
    QTest::keyClick(window.get(), Qt::Key_Return);
    QVERIFY(!scene->placing);
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void TestConfiguratorShell::keysPagePicture()
{
    openWindow();
    child<QStackedWidget>(QStringLiteral("stackedWidget"))->setCurrentIndex(4);
    keyTable()->setCurrentIndex(keyRow("00000000000000c3"));
    QCOMPARE(child<QGraphicsView>(QStringLiteral("gViewKeyImg"))->scene()->items().size(), 1);
    TORV_SAVE_SCREEN(window.get(), program, QStringLiteral("torvsetup-keys-page"));
}

QTEST_MAIN(TestConfiguratorShell)
#include "tst_configuratorshell.moc"
