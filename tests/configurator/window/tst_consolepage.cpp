// The consoles page of the configurator in temporary program folders: adding and deleting consoles, the
// settings editors, the console files it writes (read back by the server's own console discovery), a
// failed write with its log line and box, the page buttons, and the PultCfg import and export of the
// selected console through files the tests write in Windows-1251 (a cut file asked about, a UTF-16 one
// refused).

#include "AppPaths.h"
#include "BinData.h"
#include "ConsoleRecords.h"
#include "DataFixtures.h"
#include "FileErrorText.h"
#include "FileModes.h"
#include "LogCapture.h"
#include "Logging.h"
#include "MainWindow.h"
#include "NamedChild.h"
#include "PlanFixtures.h"
#include "PultcfgFiles.h"
#include "ScreenShots.h"
#include "ScriptedDialogs.h"
#include "SerialPorts.h"
#include "ServerConsoles.h"
#include "ServerSettings.h"
#include "TestFolders.h"
#include "TorvSetupEntry.h"
#include "VadazPKU.h"
#include "VadazPKUnetS.h"
#include "WindowMessages.h"
#include "bmScene.h"
#include "pultcfg.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGraphicsView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStringEncoder>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QtEndian>

#include <memory>

// The server library brings a console class of the same name.
using SetupConsole = TorvSetup::VadazPKU;

namespace {

// Serves twice: as the application name set in initTestCase() and as the program argument of the
// picture helpers. The box titles in the tests spell the name out, so they have to be changed
// along with it.
const QString program = QStringLiteral("TorvSetup");
// The last character of these ids also names the plan: deleteKeepsPlanFilesUntilThePlansAreSaved()
// builds "План A" and "План B" from uid.right(1).
const QString planA = QStringLiteral("S0000000000A");
const QString planB = QStringLiteral("S0000000000B");

// Gives the 20 raw digest bytes, not hex text, because that is the form the tests compare with
// pwdPKU. The UTF-8 step matters for the Cyrillic passwords: another encoding would give another
// digest.
QByteArray sha1(const QString &text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1);
}

// A file that cannot be opened and an empty file both give an empty array. Comparing a log with
// QByteArray() therefore also passes when the log was not created, and tests that need a file to
// have existed check that separately.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A console as a site has it: devices, partitions and keys, on its own connection.
VadazData siteConsole(quint8 type, const QString &name)
{
    // Starts from the shared sample so that the record has a configuration to lose or keep; the
    // lines below replace just the connection and the name.
    VadazData d = DataFixtures::sampleConsole();
    d.typeConnect = type;
    d.namePKU = name;
    d.addrRS = 127;
    d.baudRate = 9600;
    d.portRS = type == 0 ? QStringLiteral("ttyUSB0") : QString();
    d.addressEth = type == 0 ? QString() : QStringLiteral("192.168.10.20");
    d.portEth = type == 0 ? 0 : 4001;
    return d;
}

// Writes the console file and then its password file, and is true only when both helpers return a
// non-empty result. If the first one fails, the second is not tried.
bool writeConsole(const QString &dataDir, quint8 number, const VadazData &record)
{
    return !DataFixtures::writeConsole(dataDir, number, record).isEmpty() &&
           !DataFixtures::writePasswords(dataDir, number, DataFixtures::samplePasswords()).isEmpty();
}

// The PultCfg text of a console with two devices, zones, a relay, two partitions and two passwords, with
// every section an export writes (those the console leaves empty at the end).
QStringList pultcfgBody()
{
    // Holds no version section and no line ends: callers put PultcfgFiles::header() in front and
    // encode the whole. importOfACutFile() looks up the line of zone 2 by its exact text, spaces
    // included, and importOfAnIncompleteFile_data() cuts at "[Пароли]", so that section has to
    // stay behind "[Приборы]". Binding 40 names an address that has no device on purpose.
    return {
        QStringLiteral("[Типы_приборов]"),
        QStringLiteral(
            "Тип_прибора: 4,   Число_шлейфов: 8,     Число_реле: 2,      Базовый_тип: стандартный, "
            "Название: \"Сигнал-20\""),
        QStringLiteral(
            "Тип_прибора: 12,  Число_шлейфов: 0,     Число_реле: 0,      Базовый_тип: Ридер,       "
            "Название: \"Ридер\""),
        QString(),
        QStringLiteral("[Разделы]"),
        QStringLiteral("Раздел: 1,     Описание: \"Склад\""),
        QStringLiteral("Раздел: 2,     Описание: \"Офис\""),
        QString(),
        QStringLiteral("[Приборы]"),
        QStringLiteral("Адрес: 1,   Тип_прибора: 4,  Версия: 1.05,  Привязка_1_считывателя: 12, "
                       "Привязка_2_считывателя: 40, Описание: \"Прибор, этаж 1\""),
        QStringLiteral("  Шлейф: 1,  Раздел: 1,  Тип_шлейфа: 3,  Описание: \"Окно\""),
        QStringLiteral("  Шлейф: 2,  Раздел: 2,  Описание: \"Дверь\""),
        QStringLiteral("  Реле: 1,  Программа: 4,  Описание: \"Сирена\""),
        QStringLiteral("    Раздел: 1"),
        QStringLiteral("Адрес: 12, Тип_прибора: 12"),
        QStringLiteral("  Считыватель: 1, Описание: \"Вход\""),
        QString(),
        QStringLiteral("[Пароли]"),
        QStringLiteral("Номер: 1,    Тип_пароля: \"Ключ\"    , Пароль: a200000001b81c02, "
                       "Хозорган: \"Иванов И.И.\""),
        QStringLiteral("Номер: 2,    Тип_пароля: \"Пароль\"  , Пароль: 12345"),
        QString(),
        QStringLiteral("[Пульт]"),
        QStringLiteral("[Уровни]"),
        QStringLiteral("[Группы разделов]"),
        QStringLiteral("[Временные зоны]"),
        QStringLiteral("[Передача событий]"),
        QStringLiteral("[Привязка управления]"),
        QStringLiteral("[Сценарии переименования событий]"),
        QStringLiteral("[Сценарии управления]"),
    };
}

} // namespace

// Qt Test runs the private slots in the order declared: initTestCase() once, then init() and
// cleanup() around each test and each of its data rows. Most tests begin with openOn(), then work
// through select(), click() and child(), and compare the window's consoles, its set of pending
// numbers and the files on disk. A slot whose name ends in _data supplies the rows for the slot
// named before it.
class TestConsolePage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void addTakesSmallestFreeNumber();
    void addStopsAt254();
    void writtenFilesAreWhatTheServerLoads();
    void addedAndDeletedLeavesNothing();
    void failedWriteStaysPending();
    void failedRemovalStaysPending();
    void debugAndWarningGoNowhere();

    void rate_data();
    void rate();
    void networkAddress_data();
    void networkAddress();
    void unchangedValueMarksNothing();
    void shownValueOutOfRangeMarksNothing();
    void switchToSerialKeepsTheRate();
    void editsGoToTheSelectedConsole();
    void password();
    void deleteKeepsPlanFilesUntilThePlansAreSaved();
    void pageButtons();

    void importKeepsTheConnection();
    void importRefused_data();
    void importRefused();
    void importOfACutFile_data();
    void importOfACutFile();
    void importOfAnIncompleteFile_data();
    void importOfAnIncompleteFile();
    void consoleBindings();
    void exportNeedsAVersion();
    void exportWritesWhatImportReads();
    void exportFailure_data();
    void exportFailure();
    void exportWithReplacedCharacters();

    void consolePagePicture();

private:
    // Looks below the window that is open now, so openOn() or an equivalent has to come first. The
    // name is the widget's object name, and T has to match its class.
    template <typename T> T *child(const QString &name) const { return namedChild<T>(window.get(), name); }
    // A new data folder holding the consoles, with the window open on it.
    void openOn(const QMap<quint8, VadazData> &consoles);
    // Takes a console number, not a table row. Buttons and editors act on the selected console, so
    // tests call this before they edit or delete.
    void select(quint8 number);
    // QPushButton::click() does nothing on a disabled button, which exportNeedsAVersion() depends
    // on. The click returns after the dialogs it raised are closed, so answers have to be queued
    // before it.
    void click(const char *button) { child<QPushButton>(QLatin1String(button))->click(); }
    // Clicks the button and pictures the box of that icon it brings up (none for an empty name).
    void clickPicturing(const char *button, QMessageBox::Icon icon, const QString &picture);
    // Gives null for a number the window does not hold. The pointer leads to the window's own
    // object, so a test that writes through it changes the console without the page noticing and
    // without marking it pending.
    SetupConsole *consoleOf(quint8 number) const { return window->consoles().value(number); }
    QString base(const QString &name) const { return dataDir->filePath(QStringLiteral("Base/") + name); }

    // The program folder shared by the whole run. cleanup() points the data folder back here
    // between tests.
    TestProgramFolder folder;
    QTemporaryDir registry;
    // The data folder of the current test. QTemporaryDir deletes it from disk when the pointer is
    // reset or replaced.
    std::unique_ptr<QTemporaryDir> dataDir;
    std::unique_ptr<ScriptedDialogs> dialogs;
    // Declared last, so it is also destroyed first if cleanup() did not run; the folder and the
    // dialogs it works with outlive it.
    std::unique_ptr<MainWindow> window;
};

void TestConsolePage::initTestCase()
{
    // The name and the identity are set before the first window exists, so that every window of
    // the run starts under the same ones.
    QCoreApplication::setApplicationName(program);
    setTorvSetupIdentity();
    // Changes the environment of this process, so code that reads the variable from here on gets a
    // temporary folder instead of whatever the machine has set.
    qputenv("TORV_SERVICE_REGISTRY", registry.path().toUtf8());
    QVERIFY(folder.copyShippedData());
    // The expected result is an empty text; comparing instead of testing for emptiness makes a
    // failure print the text that came back.
    QCOMPARE(prepareConfiguratorData(folder.path()), QString());
}

void TestConsolePage::init()
{
    // A new object per test and per data row, so count() starts at 0 and no answer queued by an
    // earlier test is left to be used.
    dialogs = std::make_unique<ScriptedDialogs>();
}

void TestConsolePage::cleanup()
{
    // The order matters: the window closes while its folder and the scripted dialogs still exist,
    // then the logs are closed, and the folder is deleted after nothing works in it any more.
    window.reset();
    dialogs.reset();
    closeProgramLogs();
    dataDir.reset();
    // Without this the program's paths would still point into the folder deleted on the line
    // before.
    AppPaths::setDataDir(folder.path());
}

void TestConsolePage::openOn(const QMap<quint8, VadazData> &consoles)
{
    // The folder is filled and made the data folder before the window is built, because the window
    // reads its consoles as it is constructed. An empty map is fine and gives a window without
    // consoles.
    dataDir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir(dataDir->path()).mkpath(QStringLiteral("Base")));
    for (auto it = consoles.cbegin(); it != consoles.cend(); ++it)
        QVERIFY(writeConsole(dataDir->path(), it.key(), it.value()));
    AppPaths::setDataDir(dataDir->path());
    window = std::make_unique<MainWindow>();
    // Shows that the window took in every file written above. A record it could not read would
    // fail here and not later as a puzzling null console.
    QCOMPARE(window->consoles().keys(), consoles.keys());
}

// The picture has to be taken while the box is up, and click() does not return until the box is
// closed. The work is therefore left to a callback that the scripted dialogs run in between, and
// its result is checked after the click.
void TestConsolePage::clickPicturing(const char *button, QMessageBox::Icon icon, const QString &picture)
{
    // Maps the icon a test asks for to the kind the dialogs report. Only these three are known, so
    // another icon, such as Information, needs an entry here before it can be pictured.
    static const QMap<QMessageBox::Icon, Dialogs::Kind> kinds{{QMessageBox::Warning, Dialogs::Warning},
                                                              {QMessageBox::Question, Dialogs::Question},
                                                              {QMessageBox::Critical, Dialogs::Critical}};
    // The callback leaves its error here so that it can be checked in this function: a QVERIFY2
    // inside the lambda would return from the lambda alone.
    QString boxError;
    if (!picture.isEmpty()) {
        // One click can bring up several dialogs. On an import the file dialog comes before the
        // box, and the comparison of kinds passes over it.
        dialogs->whileShown([&](const Dialogs::Request &request) {
            if (request.kind == kinds.value(icon))
                boxError = ScreenShots::saveBox(request, icon, program, picture);
        });
    }
    click(button);
    // The lambda holds references to locals of this function. Replacing it with an empty callback
    // keeps a dialog in a later click from using them after they are gone.
    dialogs->whileShown({});
    QVERIFY2(boxError.isEmpty(), qPrintable(boxError));
}

void TestConsolePage::select(quint8 number)
{
    // The table lists the consoles in the order of their numbers, so the row is the position of
    // the number among the keys. With consoles 1, 2 and 4, number 4 is at row 2. A missing number
    // gives -1 and fails on the next line.
    const int row = int(window->consoles().keys().indexOf(number));
    QVERIFY(row >= 0);
    child<QTableView>(QStringLiteral("tablePkuInfo"))->selectRow(row);
}

void TestConsolePage::addTakesSmallestFreeNumber()
{
    // The numbers leave a gap at 3. Taking the highest number plus one would give 5, so the test
    // tells the two rules apart.
    openOn({{1, siteConsole(0, QStringLiteral("Пульт 1"))},
            {2, siteConsole(1, QStringLiteral("Склад"))},
            {4, siteConsole(3, QStringLiteral("Офис"))}});
    // A network console is made current first, as its type, 1, differs from the 0 of a new
    // console. Editors that wrote their reset values back into it would be caught below.
    select(2);
    QVERIFY(window->changedConsoles().isEmpty());

    click("btnAddPKU");
    QCOMPARE(window->consoles().keys(), QList<quint8>({1, 2, 3, 4}));
    const SetupConsole *added = consoleOf(3);
    QCOMPARE(added->pku, quint16(3));
    QCOMPARE(added->namePKU, QStringLiteral("Пульт 3"));
    QCOMPARE(added->addrRS, quint8(127));
    QCOMPARE(added->typeConnect, quint8(0));
    QCOMPARE(added->baudRate, 9600);
    // A new console starts with no configuration at all. Together with version 0 this is the state
    // in which there is nothing to export.
    QVERIFY(added->devType.isEmpty() && added->partName.isEmpty() && added->pwdPKU.isEmpty());
    QCOMPARE(added->versionPKU, quint16(0));
    // Only the new console is pending; the editors reset on the way stored nothing in console 2.
    QCOMPARE(window->changedConsoles(), QSet<quint8>({3}));
    QCOMPARE(consoleOf(2)->typeConnect, quint8(1));

    // The new console is selected and shown.
    auto *table = child<QTableView>(QStringLiteral("tablePkuInfo"));
    // Number 3 stands third among 1, 2, 3 and 4, hence row 2.
    QCOMPARE(table->currentIndex().row(), 2);
    QCOMPARE(table->model()->index(2, 1).data().toString(), QStringLiteral("Пульт 3"));
    QCOMPARE(child<QLineEdit>(QStringLiteral("namePKU"))->text(), QStringLiteral("Пульт 3"));
    QCOMPARE(child<QSpinBox>(QStringLiteral("addressRS"))->value(), 127);
    QCOMPARE(child<QComboBox>(QStringLiteral("rateRS"))->currentText(), QStringLiteral("9600"));
    QCOMPARE(child<QComboBox>(QStringLiteral("typeInterface"))->currentIndex(), 0);

    // The next add takes 5.
    click("btnAddPKU");
    // Number 3 is taken now, so 1 to 4 are in use and the smallest free number is 5.
    QCOMPARE(window->consoles().lastKey(), quint8(5));
    QCOMPARE(consoleOf(5)->namePKU, QStringLiteral("Пульт 5"));
}

void TestConsolePage::addStopsAt254()
{
    // Starting with nothing, 254 adds fill the numbers 1 to 254 without a gap, and the last one
    // sits at row 253.
    openOn({});
    for (int i = 0; i < 254; ++i)
        click("btnAddPKU");
    QCOMPARE(window->consoles().size(), 254);
    QCOMPARE(window->consoles().lastKey(), quint8(254));
    QCOMPARE(window->changedConsoles().size(), 254);
    auto *table = child<QTableView>(QStringLiteral("tablePkuInfo"));
    QCOMPARE(table->currentIndex().row(), 253);

    // With all numbers in use an add has to leave everything as it was: the count, the pending set
    // and the current row. The key type quint8 could still hold 255, so the limit comes from the
    // page and not from the type.
    click("btnAddPKU");
    QCOMPARE(window->consoles().size(), 254);
    QVERIFY(!window->consoles().contains(255));
    QCOMPARE(window->changedConsoles().size(), 254);
    QCOMPARE(table->currentIndex().row(), 253);
}

void TestConsolePage::writtenFilesAreWhatTheServerLoads()
{
    openOn({});
    // Consoles 5 and 200 as the page makes them: added, the others deleted, renamed, given a connection.
    for (int i = 0; i < 200; ++i)
        click("btnAddPKU");
    // The delete button works on the selected console, hence the select() before each click. The
    // loop ends at 199, so numbers 5 and 200 are left out of the 200 that were added.
    for (quint8 n = 1; n < 200; ++n) {
        if (n != 5) {
            select(n);
            click("btnDelPKU");
        }
    }
    QCOMPARE(window->consoles().keys(), QList<quint8>({5, 200}));

    select(5);
    // The texts go in with setText(), which emits textChanged just as typing does, so the page
    // stores them at once. No step is needed to finish an edit.
    child<QLineEdit>(QStringLiteral("namePKU"))->setText(QStringLiteral("Склад, вход"));
    child<QLineEdit>(QStringLiteral("portRS"))->setText(QStringLiteral("ttyUSB3"));
    child<QComboBox>(QStringLiteral("rateRS"))->setCurrentText(QStringLiteral("19200"));
    // The field takes the plain password, but the console keeps the digest, which the comparison
    // with the server's record below confirms.
    child<QLineEdit>(QStringLiteral("pOPwd"))->setText(QStringLiteral("пароль-5"));
    select(200);
    // The interface type is chosen before the address and port are entered, so these edits already
    // meet a network console.
    child<QComboBox>(QStringLiteral("typeInterface"))->setCurrentIndex(3);
    child<QLineEdit>(QStringLiteral("addressEth"))->setText(QStringLiteral("10.1.2.200"));
    child<QSpinBox>(QStringLiteral("portEh"))->setValue(4002);
    child<QSpinBox>(QStringLiteral("addressRS"))->setValue(12);
    // Console 200 carries a configuration and passwords, as after an import.
    {
        // Writing to the object does not mark it, but console 200 is still pending from its add,
        // so the save below includes the change. The console is a VadazData and a VadazPaswd at
        // once, which is why it is passed for both targets.
        SetupConsole *console = consoleOf(200);
        ConsoleRecords::takeImported(DataFixtures::sampleConsole(), DataFixtures::samplePasswords(), *console,
                                     *console);
    }

    // These two times bracket the save; the stamp found in each file has to lie between them, both
    // ends included.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    click("btnApplyChanges1");
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(window->changedConsoles().isEmpty());
    // Exactly two files per remaining console. The 198 consoles that were added and deleted before
    // any save must not have left a file or a temporary one.
    QCOMPARE(QDir(dataDir->filePath(QStringLiteral("Base"))).entryList(QDir::Files, QDir::Name),
             (QStringList{QStringLiteral("PKU005.bin"), QStringLiteral("PKU200.bin"),
                          QStringLiteral("PWD005.bin"), QStringLiteral("PWD200.bin")}));

    // Each file: magic, type, version 1, the time of the save, then qCompress of 12 and the record.
    for (const quint8 n : {quint8(5), quint8(200)}) {
        const SetupConsole *console = consoleOf(n);
        // The number is filled up with zeros to three digits: 5 becomes "005" and the file
        // PKU005.bin.
        const QString number = QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0'));
        // Pairs each file name with its type byte and the record expected in it. The static_cast
        // picks the half of the console that is serialised: the configuration for PKU, the
        // passwords for PWD.
        const struct
        {
            QString name;
            char type;
            QByteArray record;
        } files[] = {{QStringLiteral("PKU") + number + QStringLiteral(".bin"), char(0x80),
                      DataFixtures::recordPayload(static_cast<const VadazData &>(*console))},
                     {QStringLiteral("PWD") + number + QStringLiteral(".bin"), char(0x87),
                      DataFixtures::recordPayload(static_cast<const VadazPaswd &>(*console))}};
        for (const auto &file : files) {
            const QByteArray bytes = fileBytes(base(file.name));
            // For PKU005.bin the first four bytes are A8 D5 80 01, for PWD005.bin A8 D5 87 01.
            QCOMPARE(bytes.left(4), QByteArray("\xA8\xD5", 2) + file.type + '\x01');
            // The stamp is eight bytes, at offsets 4 to 11, least significant byte first whatever
            // the machine; the compressed part therefore begins at offset 12.
            const qint64 stamp = qFromLittleEndian<qint64>(bytes.constData() + 4);
            QVERIFY2(stamp >= before && stamp <= after, qPrintable(file.name));
            QCOMPARE(qUncompress(bytes.mid(12)), file.record);
            // recordPayload() includes the leading 12 itself. Checking it here keeps the
            // comparison above from passing with a helper and a writer that both dropped it.
            QCOMPARE(file.record.at(0), '\x0C');
        }
    }

    // The server's own discovery finds the same two consoles with the same records.
    {
        // The discovery is given no path: it finds the files through the same data folder the
        // window uses. The inner block ends its life before the later discovery.
        ServerConsoles found;
        found.discover(ServerSettings());
        QCOMPARE(found.consoles.keys(), QList<quint8>({5, 200}));
        for (const quint8 n : {quint8(5), quint8(200)}) {
            const VadazPKUnetS *server = found.consoles.value(n);
            const SetupConsole *ours = consoleOf(n);
            QCOMPARE(DataFixtures::recordPayload(static_cast<const VadazData &>(*server)),
                     DataFixtures::recordPayload(static_cast<const VadazData &>(*ours)));
            // The cast gives null if the server's object carries no password record, so it is
            // checked before use.
            const auto *passwords = dynamic_cast<const VadazPaswd *>(server);
            QVERIFY(passwords);
            QCOMPARE(DataFixtures::recordPayload(*passwords),
                     DataFixtures::recordPayload(static_cast<const VadazPaswd &>(*ours)));
        }
        // After comparing whole records, a few fields are compared with what was typed. That would
        // show a mistake which the window and the server share and which equal records alone would
        // hide.
        QCOMPARE(found.consoles.value(5)->namePKU, QStringLiteral("Склад, вход"));
        QCOMPARE(found.consoles.value(5)->pwdPKU, sha1(QStringLiteral("пароль-5")));
        QCOMPARE(found.consoles.value(200)->addressEth, QStringLiteral("10.1.2.200"));
        QVERIFY(!found.consoles.value(200)->devType.isEmpty());
    }

    // Nothing pending: nothing is written, nothing removed.
    const QMap<QString, QByteArray> written = filesUnder(dataDir->filePath(QStringLiteral("Base")));
    // The second save has nothing pending. The files hold the time of the save, so even a rewrite
    // with the same records would normally change their bytes and fail the comparison.
    click("btnApplyChanges1");
    QCOMPARE(filesUnder(dataDir->filePath(QStringLiteral("Base"))), written);

    // A deleted console's two files go with the next write; the other console's stay as they were.
    select(5);
    click("btnDelPKU");
    QCOMPARE(window->changedConsoles(), QSet<quint8>({5}));
    // Deleting a console works in memory alone: the files are still there, and the number stays
    // pending so that the next save knows what to remove.
    QVERIFY(QFile::exists(base(QStringLiteral("PKU005.bin"))));
    click("btnApplyChanges1");
    QVERIFY(window->changedConsoles().isEmpty());
    QVERIFY(!QFile::exists(base(QStringLiteral("PKU005.bin"))));
    QVERIFY(!QFile::exists(base(QStringLiteral("PWD005.bin"))));
    // Compared with the bytes taken before the delete, stamp included, so a needless rewrite of
    // console 200 would show.
    QCOMPARE(fileBytes(base(QStringLiteral("PKU200.bin"))),
             written.value(base(QStringLiteral("PKU200.bin"))));
    ServerConsoles found;
    found.discover(ServerSettings());
    QCOMPARE(found.consoles.keys(), QList<quint8>({200}));
}

void TestConsolePage::addedAndDeletedLeavesNothing()
{
    openOn({{1, siteConsole(0, QStringLiteral("Пульт 1"))}});
    // Number 2 has never been on disk, so its deletion gives the next save no file to remove.
    // Console 1 is there to prove that its files are left alone.
    click("btnAddPKU");
    QCOMPARE(window->changedConsoles(), QSet<quint8>({2}));
    select(2);
    click("btnDelPKU");
    QCOMPARE(window->consoles().keys(), QList<quint8>({1}));
    // The editors show the console that is left.
    QCOMPARE(child<QLineEdit>(QStringLiteral("namePKU"))->text(), QStringLiteral("Пульт 1"));
    const QMap<QString, QByteArray> before = filesUnder(dataDir->filePath(QStringLiteral("Base")));
    // The save has to clear the pending number although there was nothing to delete; a missing
    // file must not count as a failure that keeps it pending.
    click("btnApplyChanges1");
    QVERIFY(window->changedConsoles().isEmpty());
    QCOMPARE(filesUnder(dataDir->filePath(QStringLiteral("Base"))), before);
}

void TestConsolePage::failedWriteStaysPending()
{
    openOn({{5, siteConsole(0, QStringLiteral("Пульт 5"))}, {6, siteConsole(1, QStringLiteral("Пульт 6"))}});
    // The logs and the handler belong together here: a critical message then goes to Critical.log
    // and brings up the box, and this test reads both.
    openProgramLogs();
    installWindowMessageHandler(false);
    const QString pwd = base(QStringLiteral("PWD005.bin"));
    const QByteArray oldPku6 = fileBytes(base(QStringLiteral("PKU006.bin")));

    // A folder stands where the password file of console 5 belongs.
    QVERIFY(QFile::remove(pwd));
    // The subfolder keeps the obstacle from being an empty folder, which could simply be removed
    // or replaced. The check for "kept" further down shows that the save did not clear it away.
    QVERIFY(QDir().mkpath(pwd + QStringLiteral("/kept")));
    // Console 5 comes first and fails, console 6 follows. This order shows that one failure does
    // not stop the rest of the save.
    select(5);
    child<QLineEdit>(QStringLiteral("namePKU"))->setText(QStringLiteral("Пульт 5, склад"));
    select(6);
    child<QLineEdit>(QStringLiteral("namePKU"))->setText(QStringLiteral("Пульт 6, офис"));
    QCOMPARE(window->changedConsoles(), QSet<quint8>({5, 6}));

    // The picture of the box as the user sees it, over the window.
    window->showNormal();
    // The box is pictured over the window, so the window has to be really shown and exposed before
    // the click.
    window->resize(1280, 800);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    clickPicturing("btnApplyChanges1", QMessageBox::Critical, QStringLiteral("torvsetup-critical-box"));

    // The box says in Russian which file was not saved and why, without the writer's tag, which the
    // log line keeps; console 5 stays pending, console 6 is written.
    QCOMPARE(dialogs->count(), 1);
    const Dialogs::Request box = dialogs->asked().first();
    QCOMPARE(box.kind, Dialogs::Critical);
    QCOMPARE(box.title, QStringLiteral("Ошибка в TorvSetup"));
    // The first group is the reason, which may hold no parentheses, and the second is the path up
    // to the end of the text. The anchors make sure that nothing stands before or after, the
    // writer's tag included.
    static const QRegularExpression saved(QStringLiteral("^Файл не сохранён \\(([^()]+)\\): (.+)$"));
    const QRegularExpressionMatch parts = saved.match(box.text);
    QVERIFY2(parts.hasMatch(), qPrintable(box.text));
    QCOMPARE(parts.captured(2), pwd);
    // A Latin letter in the reason would mean that a system or Qt text reached the user
    // untranslated. The path is left out of this check because it does contain Latin letters.
    QVERIFY2(!parts.captured(1).contains(QRegularExpression(QStringLiteral("[A-Za-z]"))),
             qPrintable(box.text));
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    const QByteArray critical = fileBytes(logDirPath() + QStringLiteral("/Critical.log"));
    // The log line has the tag between its prefix, which ends in "]", and the same text as the
    // box. Building the expected line from box.text keeps the two from drifting apart.
    QVERIFY2(critical.contains("] [bindata::saveBinFile] " + box.text.toUtf8() + '\n'), critical);
    QCOMPARE(window->changedConsoles(), QSet<quint8>({5}));
    QVERIFY(QFileInfo(pwd + QStringLiteral("/kept")).isDir());
    QVERIFY(fileBytes(base(QStringLiteral("PKU006.bin"))) != oldPku6);
    // Read with the program's own loader, so the file is known to be complete and not merely
    // different from the old one.
    VadazData six;
    QVERIFY(loadVadazData(six, pkuFileName(6)));
    QCOMPARE(six.namePKU, QStringLiteral("Пульт 6, офис"));

    // Once the folder is gone the next save writes console 5.
    QVERIFY(QDir(pwd).removeRecursively());
    click("btnApplyChanges1");
    // The count is still the 1 from the failed save, so the second save raised no box.
    QCOMPARE(dialogs->count(), 1);
    QVERIFY(window->changedConsoles().isEmpty());
    VadazData five;
    VadazPaswd fivePasswords;
    QVERIFY(loadVadazData(five, pkuFileName(5)));
    QVERIFY(loadVadazPaswd(fivePasswords, pwdFileName(5)));
    QCOMPARE(five.namePKU, QStringLiteral("Пульт 5, склад"));
    // The password file was removed on disk before the first save, so what is read here was
    // written from memory and has to equal the samples the console was opened with.
    QCOMPARE(DataFixtures::recordPayload(fivePasswords),
             DataFixtures::recordPayload(DataFixtures::samplePasswords()));
}

void TestConsolePage::failedRemovalStaysPending()
{
    openOn({{5, siteConsole(0, QStringLiteral("Пульт 5"))}, {7, siteConsole(0, QStringLiteral("Пульт 7"))}});
    // The console file of console 7 cannot be removed: a folder with a file stands in its place.
    const QString pku7 = base(QStringLiteral("PKU007.bin"));
    const QByteArray oldPwd7 = fileBytes(base(QStringLiteral("PWD007.bin")));
    QVERIFY(QFile::remove(pku7));
    QVERIFY(QDir().mkpath(pku7));
    // With a file inside, the folder can be removed neither as a file nor as an empty folder, so
    // the removal surely fails.
    QVERIFY(PultcfgFiles::write(pku7 + QStringLiteral("/inside"), "x"));
    for (const quint8 n : {quint8(5), quint8(7)}) {
        select(n);
        click("btnDelPKU");
    }
    QCOMPARE(window->changedConsoles(), QSet<quint8>({5, 7}));
    click("btnApplyChanges1");
    // Each console is settled on its own: both files of 5 are gone and it is no longer pending,
    // while 7 stays because one of its two files is still in place.
    QCOMPARE(window->changedConsoles(), QSet<quint8>({7}));
    QVERIFY(!QFile::exists(base(QStringLiteral("PKU005.bin"))));
    QVERIFY(!QFile::exists(base(QStringLiteral("PWD005.bin"))));
    // The password file of console 7 went; its console file did not.
    QVERIFY(!oldPwd7.isEmpty());
    QVERIFY(!QFile::exists(base(QStringLiteral("PWD007.bin"))));
    QCOMPARE(dialogs->countTitled(QStringLiteral("Ошибка в TorvSetup")), 0); // no handler with boxes here

    QVERIFY(QDir(pku7).removeRecursively());
    // The content does not need to be a valid console, since the file is only to be deleted. The
    // password file of 7 is already gone, so the retry also shows that a missing file does not
    // hold the deletion up.
    QVERIFY(PultcfgFiles::write(pku7, "stale"));
    click("btnApplyChanges1");
    QVERIFY(window->changedConsoles().isEmpty());
    QVERIFY(!QFile::exists(pku7));
}

void TestConsolePage::debugAndWarningGoNowhere()
{
    openOn({});
    openProgramLogs();
    installWindowMessageHandler(false);
    // The four levels are told apart by where they end up: debug and warning nowhere, info in
    // Info.log without a box, critical in Critical.log and in one box.
    qDebug("отладка %d", 1);
    qWarning("предупреждение %d", 2);
    qInfo("сведения %d", 3);
    QCOMPARE(dialogs->count(), 0);
    const QString logs = logDirPath();
    QCOMPARE(fileBytes(logs + QStringLiteral("/Critical.log")), QByteArray());
    QCOMPARE(fileBytes(logs + QStringLiteral("/Fatal.log")), QByteArray());
    const QByteArray info = fileBytes(logs + QStringLiteral("/Info.log"));
    // Only the end of the line is compared, because a prefix that the test does not fix stands in
    // front of the text.
    QVERIFY(info.endsWith("] сведения 3\n"));
    QVERIFY(!info.contains("отладка") && !info.contains("предупреждение"));
    qCritical("ошибка %d", 4);
    QCOMPARE(dialogs->count(), 1);
    QCOMPARE(dialogs->asked().first().text, QStringLiteral("ошибка 4"));
    QVERIFY(fileBytes(logs + QStringLiteral("/Critical.log")).endsWith("] ошибка 4\n"));
}

void TestConsolePage::rate_data()
{
    // The columns are the text chosen, the rate the console then holds, and whether it becomes
    // pending. The starting rate is the 9600 of siteConsole(), so a text that is no number is
    // stored as 0 and counts as a change.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("changed");
    QTest::newRow("115200") << QStringLiteral("115200") << 115200 << true;
    QTest::newRow("not a number") << QStringLiteral("быстро") << 0 << true;
    QTest::newRow("the same rate") << QStringLiteral("9600") << 9600 << false;
}

void TestConsolePage::rate()
{
    QFETCH(QString, text);
    QFETCH(int, stored);
    QFETCH(bool, changed);
    openOn({{1, siteConsole(0, QStringLiteral("Пульт 1"))}, {2, siteConsole(0, QStringLiteral("Пульт 2"))}});
    // Set directly in the object, so console 2 does not become pending. Selecting it and then
    // console 1 makes the rate editor show 38400 and then 9600; neither display may store anything
    // in the other console.
    consoleOf(2)->baudRate = 38400;
    select(2);
    select(1);
    auto *rates = child<QComboBox>(QStringLiteral("rateRS"));
    // In a list that cannot be edited, setCurrentText() selects only an entry that exists, so a
    // text such as "быстро" has to be added first.
    if (rates->findText(text) < 0)
        rates->addItem(text);
    rates->setCurrentText(text);
    QCOMPARE(consoleOf(1)->baudRate, stored);
    QCOMPARE(window->changedConsoles(), changed ? QSet<quint8>({1}) : QSet<quint8>());
    QCOMPARE(consoleOf(2)->baudRate, 38400);
}

void TestConsolePage::networkAddress_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::newRow("RS-232, localhost") << 0 << QStringLiteral("localhost") << QStringLiteral("127.0.0.1");
    QTest::newRow("Moxa TCP Server, localhost")
        << 4 << QStringLiteral("localhost") << QStringLiteral("127.0.0.1");
    QTest::newRow("Moxa TCP Server noIP, localhost")
        << 5 << QStringLiteral("localhost") << QStringLiteral("127.0.0.1");
    QTest::newRow("RS-232, 127.0.0.1") << 0 << QStringLiteral("127.0.0.1") << QStringLiteral("127.0.0.1");
    QTest::newRow("VirtPKU, localhost") << 6 << QStringLiteral("localhost") << QStringLiteral("localhost");
    QTest::newRow("VirtPKU server, localhost")
        << 7 << QStringLiteral("localhost") << QStringLiteral("localhost");
    QTest::newRow("UDP, LOCALHOST") << 1 << QStringLiteral("LOCALHOST") << QStringLiteral("LOCALHOST");
    QTest::newRow("UDP, an address") << 1 << QStringLiteral("10.0.0.9") << QStringLiteral("10.0.0.9");
}

void TestConsolePage::networkAddress()
{
    QFETCH(int, type);
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    openOn({{1, siteConsole(quint8(type), QStringLiteral("Пульт 1"))}});
    select(1);
    auto *field = child<QLineEdit>(QStringLiteral("addressEth"));
    // The field is emptied first so that the next line is a change whatever address the console
    // came with.
    field->clear();
    field->setText(typed);
    QCOMPARE(consoleOf(1)->addressEth, stored);
    // The editor has to show the address that was stored and not the one typed, or the two would
    // differ until the console is selected again.
    QCOMPARE(field->text(), stored);
    QCOMPARE(window->changedConsoles(), QSet<quint8>({1}));
    // The console table shows the stored address of a network console.
    if (type != 0 && type != 6)
        QCOMPARE(child<QTableView>(QStringLiteral("tablePkuInfo"))->model()->index(0, 3).data().toString(),
                 stored);
}

void TestConsolePage::unchangedValueMarksNothing()
{
    openOn({{1, siteConsole(1, QStringLiteral("Пульт 1"))}, {2, siteConsole(0, QStringLiteral("Пульт 2"))}});
    // Going to the other console and back fills the editors twice with differing values, serial
    // and network. Filling them must not count as an edit.
    select(2);
    select(1);
    QVERIFY(window->changedConsoles().isEmpty());
    // The same four values siteConsole(1, …) gave. An editor that marked the console for any call,
    // and not for a different value, would make it pending.
    child<QSpinBox>(QStringLiteral("addressRS"))->setValue(127);
    child<QLineEdit>(QStringLiteral("namePKU"))->setText(QStringLiteral("Пульт 1"));
    child<QSpinBox>(QStringLiteral("portEh"))->setValue(4001);
    child<QLineEdit>(QStringLiteral("addressEth"))->setText(QStringLiteral("192.168.10.20"));
    QVERIFY(window->changedConsoles().isEmpty());

    // A real change marks it and the table shows it at once.
    child<QSpinBox>(QStringLiteral("addressRS"))->setValue(33);
    QCOMPARE(consoleOf(1)->addrRS, quint8(33));
    QCOMPARE(window->changedConsoles(), QSet<quint8>({1}));
    // Column 2 holds the RS address; the table is read straight after the edit, without a reload
    // or a new selection.
    QCOMPARE(child<QTableView>(QStringLiteral("tablePkuInfo"))->model()->index(0, 2).data().toString(),
             QStringLiteral("33"));
}

void TestConsolePage::shownValueOutOfRangeMarksNothing()
{
    // An RS-232 address 0 and a port above the spin box's range, as files written elsewhere may hold.
    VadazData odd = siteConsole(3, QStringLiteral("Пульт 9"));
    // QSpinBox limits a value to its range, so the editor shows something other than the record.
    // Selecting the console must not write that limited value back.
    odd.addrRS = 0;
    odd.portEth = 70000;
    openOn({{8, siteConsole(0, QStringLiteral("Пульт 8"))}, {9, odd}});
    // Moves the spin boxes away from what console 9 shows in them, so that selecting it really
    // changes their values and sends the change signals which must not be stored. Console 8 is
    // edited next for the same reason.
    child<QSpinBox>(QStringLiteral("addressRS"))->setValue(50);
    child<QSpinBox>(QStringLiteral("portEh"))->setValue(9000);
    select(8);
    child<QSpinBox>(QStringLiteral("addressRS"))->setValue(50);
    select(9);
    // Console 8 was really edited and is pending; that shows the editors do work here and that the
    // clean state of console 9 means something.
    QVERIFY(window->changedConsoles().contains(8));
    QVERIFY(!window->changedConsoles().contains(9));
    QCOMPARE(consoleOf(9)->addrRS, quint8(0));
    QCOMPARE(consoleOf(9)->portEth, 70000);
}

void TestConsolePage::switchToSerialKeepsTheRate()
{
    // A rate the list lacks, on a network console switched to RS-232: shown and kept, not read as 0.
    VadazData network = siteConsole(1, QStringLiteral("Пульт 4"));
    network.baudRate = 14400;
    openOn({{4, network}});
    select(4);
    // Entry 0 of the list is type 0, so this switches to RS-232 and brings the rate editor into
    // play. If it read its own current entry back, the 14400 would be lost.
    child<QComboBox>(QStringLiteral("typeInterface"))->setCurrentIndex(0);
    QCOMPARE(consoleOf(4)->typeConnect, quint8(0));
    QCOMPARE(consoleOf(4)->baudRate, 14400);
    QCOMPARE(child<QComboBox>(QStringLiteral("rateRS"))->currentText(), QStringLiteral("14400"));
}

void TestConsolePage::editsGoToTheSelectedConsole()
{
    openOn({{1, siteConsole(0, QStringLiteral("Пульт 1"))},
            {2, siteConsole(0, QStringLiteral("Пульт 2"))},
            {3, siteConsole(0, QStringLiteral("Пульт 3"))}});
    select(2);
    child<QLineEdit>(QStringLiteral("portRS"))->setText(QStringLiteral("ttyS4"));
    QCOMPARE(consoleOf(2)->portRS, QStringLiteral("ttyS4"));
    // Deleting console 2 selects console 3, which took its row: a later edit reaches console 3.
    click("btnDelPKU");
    QCOMPARE(child<QLineEdit>(QStringLiteral("namePKU"))->text(), QStringLiteral("Пульт 3"));
    // "ttyUSB0" is console 3's own port. The "ttyS4" typed for console 2 must not remain in the
    // editor, or the next edit could carry it over.
    QCOMPARE(child<QLineEdit>(QStringLiteral("portRS"))->text(), QStringLiteral("ttyUSB0"));
    child<QLineEdit>(QStringLiteral("namePKU"))->setText(QStringLiteral("Пульт 3, цех"));
    QCOMPARE(consoleOf(3)->namePKU, QStringLiteral("Пульт 3, цех"));
    QCOMPARE(consoleOf(1)->namePKU, QStringLiteral("Пульт 1"));
    // Deleting the last row selects the one before it; deleting the last console selects none.
    click("btnDelPKU");
    // Console 3 was at row 1, the last one, so the selection falls back to row 0 with console 1.
    QCOMPARE(child<QLineEdit>(QStringLiteral("namePKU"))->text(), QStringLiteral("Пульт 1"));
    click("btnDelPKU");
    QVERIFY(window->consoles().isEmpty());
    // With no console left the editors have no target. The text goes nowhere, and the pending set
    // still holds just the three deleted numbers, whose files await removal.
    child<QLineEdit>(QStringLiteral("namePKU"))->setText(QStringLiteral("никому"));
    QCOMPARE(window->changedConsoles(), QSet<quint8>({1, 2, 3}));
    // A delete without a selection has to be harmless; reaching the end of the test is the check.
    click("btnDelPKU");
}

void TestConsolePage::password()
{
    VadazData withPassword = siteConsole(7, QStringLiteral("Пульт 2"));
    // Console 2 starts with a digest of its own, so a selection that stored the emptied field
    // would be seen as a lost password.
    withPassword.pwdPKU = sha1(QStringLiteral("старый"));
    openOn({{1, siteConsole(6, QStringLiteral("Пульт 1"))}, {2, withPassword}});
    auto *field = child<QLineEdit>(QStringLiteral("pOPwd"));
    select(1);
    // The digest is of the UTF-8 text.
    field->setText(QStringLiteral("секрет"));
    QCOMPARE(consoleOf(1)->pwdPKU, sha1(QStringLiteral("секрет")));
    QCOMPARE(window->changedConsoles(), QSet<quint8>({1}));

    // Choosing the other console clears the field and stores nothing there.
    select(2);
    // The field cannot show a stored password, since only the digest is kept. It is emptied on
    // selection, and that clearing has to be told apart from a user who deletes the text.
    QCOMPARE(field->text(), QString());
    QCOMPARE(consoleOf(2)->pwdPKU, sha1(QStringLiteral("старый")));
    QCOMPARE(consoleOf(1)->pwdPKU, sha1(QStringLiteral("секрет")));
    QCOMPARE(window->changedConsoles(), QSet<quint8>({1}));

    // A password typed and deleted again removes it: no digest is stored.
    QTest::keyClicks(field, QStringLiteral("x"));
    QCOMPARE(consoleOf(2)->pwdPKU, sha1(QStringLiteral("x")));
    // Real key events take the text from empty to "x" and back to empty. The result is an empty
    // array and not the SHA-1 of an empty text, so the console counts as having no password.
    QTest::keyClick(field, Qt::Key_Backspace);
    QCOMPARE(consoleOf(2)->pwdPKU, QByteArray());
    QCOMPARE(window->changedConsoles(), QSet<quint8>({1, 2}));
}

void TestConsolePage::deleteKeepsPlanFilesUntilThePlansAreSaved()
{
    // Prepares the folder by hand instead of using openOn(), because the plan files have to exist
    // before the window is built. The data folder is set first, as the plan helpers are given no
    // path to write to.
    dataDir = std::make_unique<QTemporaryDir>();
    AppPaths::setDataDir(dataDir->path());
    QVERIFY(QDir(dataDir->path()).mkpath(QStringLiteral("Base")));
    QVERIFY(writeConsole(dataDir->path(), 3, siteConsole(0, QStringLiteral("Пульт 3"))));
    QVERIFY(writeConsole(dataDir->path(), 4, siteConsole(0, QStringLiteral("Пульт 4"))));
    const QList<PlanFixtures::Item> items{{0, 1, 0x10, QPolygonF({QPointF(40, 40)}), false},
                                          {3, 1, 0x00, QPolygonF(QRectF(10, 10, 120, 80)), false}};
    for (const QString &uid : {planA, planB}) {
        QVERIFY(PlanFixtures::writePlan(uid, QStringLiteral("План ") + uid.right(1), QSize(200, 150)));
        // Both plans get an item file for each console, the console number being the last
        // argument. Four files make it possible to see that deleting console 3 spares those of
        // console 4.
        QVERIFY(PlanFixtures::writeItems(TorvSetup::bmScene::planItemsFile(uid, 0, 3), items));
        QVERIFY(PlanFixtures::writeItems(TorvSetup::bmScene::planItemsFile(uid, 0, 4), items));
    }
    window = std::make_unique<MainWindow>();
    QCOMPARE(window->plans().size(), 2);
    QVERIFY(window->planScene(0)->pkuItems.contains(3));
    // The key joins the console number in the upper half with 1 in the lower: 3 << 16 | 1 is
    // 196609. The value 2 counts one placement in each of the two plans, and it falls to 0 once
    // the console is deleted.
    QCOMPARE(window->placements(0).value(3u << 16 | 1), quint8(2));
    QVERIFY(!child<QPushButton>(QStringLiteral("sceneSave"))->isEnabled());

    select(3);
    click("btnDelPKU");
    // The items left both plans in memory; the files stay until the plans are saved.
    for (int tab = 0; tab < 2; ++tab) {
        const TorvSetup::bmScene *scene = window->planScene(tab);
        QVERIFY(!scene->pkuItems.contains(3));
        QVERIFY(scene->pkuItems.contains(4));
        // The scene remembers the number of the console whose items it dropped; that is how a
        // later save of the plan knows which file to delete.
        QCOMPARE(scene->droppedConsoles(), QSet<quint16>({3}));
        QVERIFY(QFile::exists(TorvSetup::bmScene::planItemsFile(scene->uid, 0, 3)));
    }
    QCOMPARE(window->placements(0).value(3u << 16 | 1), quint8(0));
    QCOMPARE(window->placements(0).value(4u << 16 | 1), quint8(2));
    QVERIFY(child<QPushButton>(QStringLiteral("sceneSave"))->isEnabled());
    QVERIFY(child<QPushButton>(QStringLiteral("sceneLoad"))->isEnabled());

    // Reloading consoles and plans before a save brings the console back with its items.
    click("btnLoadPKU_2");
    // Both reloads are needed: the first brings the console back, and this one reads its items
    // again from the files that were kept.
    child<QPushButton>(QStringLiteral("sceneLoad"))->click();
    QCOMPARE(window->consoles().keys(), QList<quint8>({3, 4}));
    QVERIFY(window->planScene(0)->pkuItems.contains(3));
    QVERIFY(window->planScene(1)->pkuItems.contains(3));
    QCOMPARE(window->placements(0).value(3u << 16 | 1), quint8(2));

    // Deleted again, the plan save deletes the files.
    select(3);
    click("btnDelPKU");
    for (int tab = 0; tab < 2; ++tab) {
        TorvSetup::bmScene *scene = window->planScene(tab);
        // Calls the file removal of the scene directly instead of saving the plan with the button,
        // so that the test looks at this step alone.
        QVERIFY(scene->removeDroppedFiles());
        QVERIFY(!QFile::exists(TorvSetup::bmScene::planItemsFile(scene->uid, 0, 3)));
        QVERIFY(QFile::exists(TorvSetup::bmScene::planItemsFile(scene->uid, 0, 4)));
    }
}

void TestConsolePage::pageButtons()
{
    openOn({});
    auto *pages = child<QStackedWidget>(QStringLiteral("stackedWidget"));
    // Runs from the last page down, so each click asks for another page than the one before. The
    // button names count from 1: page 4 belongs to btnPage5.
    for (int p = 4; p >= 0; --p) {
        child<QToolButton>(QStringLiteral("btnPage%1").arg(p + 1))->click();
        QCOMPARE(pages->currentIndex(), p);
        // The button of the open page is the one without auto-raise, so it looks pressed; the
        // other four have it on.
        for (int other = 0; other < 5; ++other)
            QCOMPARE(child<QToolButton>(QStringLiteral("btnPage%1").arg(other + 1))->autoRaise(), other != p);
    }
}

void TestConsolePage::importKeepsTheConnection()
{
    openOn({{1, siteConsole(0, QStringLiteral("Пульт 1"))}});
    // Two adds give consoles 2 and 3. Importing into 3 while 1 and 2 exist shows that the selected
    // console is the one changed, and not the first.
    click("btnAddPKU");
    click("btnAddPKU");
    QVERIFY(window->consoles().contains(3));
    select(3);
    child<QLineEdit>(QStringLiteral("pOPwd"))->setText(QStringLiteral("пульт-3"));
    // Saved first so that nothing is pending; the set after the import then comes from the import
    // alone.
    click("btnApplyChanges1");
    QVERIFY(window->changedConsoles().isEmpty());

    // Lines before the first header belong to no section in any pass.
    const QStringList lines = QStringList{QStringLiteral("Раздел: 77,     Описание: \"До заголовка\""),
                                          QStringLiteral("Номер: 9, Тип_пароля: \"Пароль\", Пароль: 999")} +
                              PultcfgFiles::header(QStringLiteral("3.07")) + pultcfgBody();
    const QString file = dataDir->filePath(QStringLiteral("склад.txt"));
    QVERIFY(PultcfgFiles::write(file, PultcfgFiles::encode(lines)));
    // The answer is queued before the click because the file dialog opens and closes inside it.
    dialogs->answerNextText(file);
    click("btnLoadPKU");

    QCOMPARE(dialogs->count(), 1);
    const Dialogs::Request asked = dialogs->asked().first();
    QCOMPARE(asked.kind, Dialogs::OpenFile);
    QCOMPARE(asked.title, QStringLiteral("Загрузить текстовый файл pultcfg"));
    QCOMPARE(asked.filter, QStringLiteral("Текстовые файлы *.txt (*.txt)"));
    QCOMPARE(asked.folder, QString());

    const SetupConsole *console = consoleOf(3);
    // These fields have to come from the console as it was, although the rest of the record is
    // replaced by what the file holds.
    QCOMPARE(console->namePKU, QStringLiteral("Пульт 3"));
    QCOMPARE(console->addrRS, quint8(127));
    QCOMPARE(console->baudRate, 9600);
    QCOMPARE(console->typeConnect, quint8(0));
    QCOMPARE(console->pwdPKU, sha1(QStringLiteral("пульт-3")));
    QCOMPARE(console->pku, quint16(3));
    // Version text "3.07" is stored as 307, the major part times 100 plus the minor part.
    QCOMPARE(console->versionPKU, quint16(307));
    QCOMPARE(console->devType, (QMap<quint8, quint8>{{1, 4}, {12, 12}}));
    QCOMPARE(console->devSh.value(1), QList<quint8>({1, 2}));
    // The key holds the device address in the upper byte and the zone in the lower: device 1, zone
    // 2 gives 1 << 8 | 2 = 258, which leads to partition 2.
    QCOMPARE(console->shPart.value(quint16(1 << 8 | 2)), quint16(2));
    QCOMPARE(console->devRl.value(1), QList<quint8>({1}));
    QCOMPARE(console->partName,
             (QMap<quint16, QString>{{1, QStringLiteral("Склад")}, {2, QStringLiteral("Офис")}}));
    QCOMPARE(console->pwdName.value(1), QStringLiteral("Иванов И.И."));
    // "Ключ" is stored as 0 and "Пароль" as 1. Password 9 from the lines before the first header
    // does not appear, nor does partition 77 above.
    QCOMPARE(console->pwdType, (QMap<quint16, quint8>{{1, 0}, {2, 1}}));
    // The derived maps are rebuilt for the imported record.
    QCOMPARE(console->partSh.value(1), QList<quint16>({quint16(1 << 8 | 1)}));
    // The reader bindings of devices stay, also one that names an address with no device.
    QCOMPARE(console->devRd1, (QMap<quint8, quint8>{{1, 12}}));
    // The file has no device at address 40. The binding belongs to device 1 and is kept, unlike a
    // binding of the console itself, which consoleBindings() covers.
    QCOMPARE(console->devRd2, (QMap<quint8, quint8>{{1, 40}}));

    QCOMPARE(window->changedConsoles(), QSet<quint8>({3}));
    // The console stays selected; the device tree lists its devices.
    auto *table = child<QTableView>(QStringLiteral("tablePkuInfo"));
    QCOMPARE(table->currentIndex().row(), 2);
    QCOMPARE(child<QLineEdit>(QStringLiteral("namePKU"))->text(), QStringLiteral("Пульт 3"));
    const QAbstractItemModel *tree = child<QTreeView>(QStringLiteral("treeViewDevice"))->model();
    // The top level of the tree lists consoles, so index 2 is console 3; its two children are the
    // devices at addresses 1 and 12.
    QCOMPARE(tree->rowCount(tree->index(2, 0)), 2);

    // Written and read back as the server would.
    click("btnApplyChanges1");
    VadazData read;
    QVERIFY(loadVadazData(read, pkuFileName(3)));
    QCOMPARE(DataFixtures::recordPayload(read),
             DataFixtures::recordPayload(static_cast<const VadazData &>(*console)));
}

void TestConsolePage::importRefused_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<bool>("answer");        // whether the dialog names a file
    QTest::addColumn<QString>("title");      // of the box; empty: none
    QTest::addColumn<QString>("text");

    // The reason stands under the message.
    const QString notLoaded = QStringLiteral("Не удалось загрузить файл");
    // The text keeps its "%1" until importRefused() fills in the path, which the data rows cannot
    // know. Several rows share it, since each of them ends with no version above 0.
    const QString loadedText = QStringLiteral("Не удалось загрузить файл \"%1\".\nНет раздела "
                                              "\"[Версия пульта V3000]\" с версией выше 0.");
    QTest::newRow("NUL byte") << QByteArray("\0\r\n", 3) + PultcfgFiles::encode(PultcfgFiles::header())
                              << true << notLoaded
                              << QStringLiteral(
                                     "Не удалось загрузить файл \"%1\".\nСтрока 1 содержит нулевой байт.");
    // Has a line that looks like a partition but no section header, which shows that matching
    // lines alone do not make a file acceptable.
    QTest::newRow("no PultCfg section")
        << PultcfgFiles::encode(
               {QStringLiteral("Список покупок"), QStringLiteral("Раздел: 1, Описание: \"Хлеб\"")})
        << true << notLoaded << loadedText;
    QTest::newRow("sections without the version")
        << PultcfgFiles::encode(pultcfgBody()) << true << notLoaded << loadedText;
    QTest::newRow("version 0") << PultcfgFiles::encode(PultcfgFiles::header(QStringLiteral("0")) +
                                                       pultcfgBody())
                               << true << notLoaded << loadedText;
    QTest::newRow("UTF-8") << (PultcfgFiles::header() + pultcfgBody()).join(QStringLiteral("\r\n")).toUtf8()
                           << true << notLoaded
                           << QStringLiteral(
                                  "Не удалось загрузить файл \"%1\".\nФайл записан в кодировке UTF-8, а "
                                  "файл pultcfg должен быть в кодировке Windows-1251.");
    // encode() returns a helper object that converts late; calling its conversion operator forces
    // the bytes out here, so the row really holds a QByteArray.
    QTest::newRow("UTF-16") << QStringEncoder(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom)
                                   .encode(
                                       (PultcfgFiles::header() + pultcfgBody()).join(QStringLiteral("\r\n")))
                                   .
                                   operator QByteArray()
                            << true << notLoaded
                            << QStringLiteral(
                                   "Не удалось загрузить файл \"%1\".\nФайл записан в кодировке UTF-16, а "
                                   "файл pultcfg должен быть в кодировке Windows-1251.");
    // Without the byte-order mark the encoding has to be recognised from the content, and the
    // message is the same as with the mark.
    QTest::newRow("UTF-16 without a byte-order mark")
        << QStringEncoder(QStringEncoder::Utf16LE)
               .encode((PultcfgFiles::header() + pultcfgBody()).join(QStringLiteral("\r\n")))
               .
               operator QByteArray()
        << true << notLoaded
        << QStringLiteral(
               "Не удалось загрузить файл \"%1\".\nФайл записан в кодировке UTF-16, а файл pultcfg "
               "должен быть в кодировке Windows-1251.");
    QTest::newRow("cut inside the version line")
        << PultcfgFiles::encode(PultcfgFiles::header().mid(0, 4) + QStringList{QStringLiteral("Версия: 2.1")})
               .chopped(2)
        << true << notLoaded
        << QStringLiteral("Не удалось загрузить файл \"%1\".\nФайл обрезан: строка 5 обрывается без конца "
                          "строки, а версии пульта в разделе \"[Версия пульта V3000]\" перед ней нет.");
    QTest::newRow("no such file") << QByteArray() << true << QStringLiteral("Не удалось открыть файл")
                                  << QStringLiteral("Файл \"%1\" не существует.");
    // No answer is queued, so the file dialog returns nothing and no box follows.
    QTest::newRow("dialog cancelled") << QByteArray() << false << QString() << QString();
}

void TestConsolePage::importRefused()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, answer);
    QFETCH(QString, title);
    QFETCH(QString, text);
    VadazData configured = siteConsole(0, QStringLiteral("Пульт 1"));
    openOn({{1, configured}});
    select(1);
    const QByteArray before = DataFixtures::recordPayload(static_cast<const VadazData &>(*consoleOf(1)));
    const QString file = dataDir->filePath(QStringLiteral("покупки.txt"));
    // For the row "no such file" the path is given to the dialog, yet nothing is created there.
    if (!content.isEmpty())
        QVERIFY(PultcfgFiles::write(file, content));
    if (answer)
        dialogs->answerNextText(file);
    // Three rows have a picture. The others get an empty name from value(), and clickPicturing()
    // then just clicks.
    const QMap<QByteArray, QString> pictures{
        {"UTF-16", QStringLiteral("torvsetup-pultcfg-utf16")},
        {"UTF-16 without a byte-order mark", QStringLiteral("torvsetup-pultcfg-utf16-no-mark")},
        {"cut inside the version line", QStringLiteral("torvsetup-pultcfg-cut-version")}};
    clickPicturing("btnLoadPKU", QMessageBox::Warning, pictures.value(QTest::currentDataTag()));

    // The file dialog is counted too: 1 means that it was cancelled and nothing more was said, 2
    // that one box followed.
    QCOMPARE(dialogs->count(), title.isEmpty() ? 1 : 2);
    if (!title.isEmpty()) {
        const Dialogs::Request box = dialogs->asked().at(1);
        QCOMPARE(box.kind, Dialogs::Warning);
        QCOMPARE(box.title, title);
        QCOMPARE(box.text, text.arg(file));
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
    // A refused file must leave the record byte for byte as it was, so the checks have to come
    // before anything is taken over.
    QCOMPARE(DataFixtures::recordPayload(static_cast<const VadazData &>(*consoleOf(1))), before);
    QVERIFY(window->changedConsoles().isEmpty());
}

void TestConsolePage::importOfACutFile_data()
{
    QTest::addColumn<bool>("taken"); // the installer's answer
    QTest::newRow("refused") << false;
    QTest::newRow("taken") << true;
}

void TestConsolePage::importOfACutFile()
{
    // A file cut inside "[Приборы]", in the middle of the line of zone 2: the installer is asked, told
    // the line, its section and the sections missing, and the console changes only on a yes.
    QFETCH(bool, taken);
    openOn({{1, siteConsole(0, QStringLiteral("Пульт 1"))}});
    select(1);
    const QByteArray before = DataFixtures::recordPayload(static_cast<const VadazData &>(*consoleOf(1)));
    const QStringList body = pultcfgBody();
    // The index of the line, 11, is also the number of body lines in front of it; it is used both
    // to cut the list and to work out the line number below.
    const int at = int(body.indexOf(QStringLiteral("  Шлейф: 2,  Раздел: 2,  Описание: \"Дверь\"")));
    QVERIFY(at > 0);
    const QString file = dataDir->filePath(QStringLiteral("обрезан.txt"));
    // The lines in front of the cut end properly. The last one is encoded alone, and chopped(2)
    // removes its CR and LF, which is what makes it a cut line.
    QVERIFY(PultcfgFiles::write(file,
                                PultcfgFiles::encode(PultcfgFiles::header() + body.mid(0, at)) +
                                    PultcfgFiles::encode({QStringLiteral("  Шлейф: 2,  Разд")}).chopped(2)));
    dialogs->answerNextText(file);
    // The two answers are used in turn: the path by the file dialog, the button by the question.
    dialogs->answerNext(taken ? QMessageBox::Yes : QMessageBox::No);
    clickPicturing("btnLoadPKU", QMessageBox::Question,
                   taken ? QStringLiteral("torvsetup-pultcfg-cut-question") : QString());

    QCOMPARE(dialogs->count(), 2);
    const Dialogs::Request box = dialogs->asked().at(1);
    QCOMPARE(box.kind, Dialogs::Question);
    QCOMPARE(box.title, QStringLiteral("Файл обрезан"));
    // Counted from 1 over the whole file: the header lines, the 11 body lines before the cut, and
    // the cut line itself.
    const int line = int(PultcfgFiles::header().size()) + at + 1;
    QVERIFY2(box.text.startsWith(
                 QStringLiteral("Файл: %1\n\nСтрока %2 обрывается без конца строки").arg(file).arg(line)),
             qPrintable(box.text));
    QVERIFY2(box.text.contains(QStringLiteral("Раздел \"[Приборы]\" может быть неполным.")),
             qPrintable(box.text));
    // The box shows the line tidied up: the leading blanks are gone and the double space is
    // single, so "  Шлейф: 2,  Разд" reads "Шлейф: 2, Разд".
    QVERIFY2(box.text.contains(QStringLiteral("Строка %1 не будет загружена:\nШлейф: 2, Разд\n").arg(line)),
             qPrintable(box.text));
    QVERIFY2(box.text.contains(QStringLiteral("\"[Пароли]\"")), qPrintable(box.text));
    QVERIFY2(
        box.text.endsWith(QStringLiteral("\n\nЗагрузка заменит всю конфигурацию пульта: того, чего нет в "
                                         "файле, у пульта не останется.\n\nЗагрузить то, что прочитано?")),
        qPrintable(box.text));
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No));
    // Since the import replaces the whole configuration, pressing Enter without reading must not
    // start it.
    QCOMPARE(box.defaultButton, QMessageBox::No);

    const SetupConsole *console = consoleOf(1);
    if (!taken) {
        QCOMPARE(DataFixtures::recordPayload(static_cast<const VadazData &>(*console)), before);
        QVERIFY(window->changedConsoles().isEmpty());
        return;
    }
    // What came before the cut line, and nothing of it or after it.
    QCOMPARE(console->namePKU, QStringLiteral("Пульт 1"));
    // Device 12 stood after the cut and is missing. Device 1 is complete up to zone 1, and both
    // partitions came before it.
    QCOMPARE(console->devType, (QMap<quint8, quint8>{{1, 4}}));
    QCOMPARE(console->devSh.value(1), QList<quint8>({1}));
    QCOMPARE(console->partName.size(), 2);
    // The console had passwords before. The cut file has none, and a yes means that they are
    // replaced by nothing.
    QVERIFY(console->pwdType.isEmpty());
    QCOMPARE(window->changedConsoles(), QSet<quint8>({1}));
}

void TestConsolePage::importOfAnIncompleteFile_data()
{
    QTest::addColumn<QStringList>("lines"); // after the header
    QTest::addColumn<QString>("missing");   // the report between the file's name and the question
    QTest::addColumn<bool>("taken");        // the installer's answer
    QTest::addColumn<QString>("picture");
    const QStringList body = pultcfgBody();
    // Every line ends: the file stops after the devices, at the line end of the second device's reader
    // (the sections before it are not all of an export's first ones: no section is named as cut).
    const QStringList devices = body.mid(0, body.indexOf(QStringLiteral("[Пароли]")));
    // The sections are listed in the fixed order of the message, which differs from the order in
    // pultcfgBody(). Here "[Пульт]" is missing although "[Приборы]" is present, so the gap is not
    // simply a missing end and the text names no place of the cut.
    const QString afterDevices = QStringLiteral(
        "В файле нет разделов, которые выгрузка пишет всегда: \"[Пульт]\", \"[Группы разделов]\", "
        "\"[Уровни]\", \"[Пароли]\", \"[Временные зоны]\", \"[Передача событий]\", "
        "\"[Привязка управления]\", \"[Сценарии переименования событий]\", \"[Сценарии управления]\".");
    QTest::newRow("cut at a line end, refused") << devices << afterDevices << false << QString();
    QTest::newRow("cut at a line end, taken")
        << devices << afterDevices << true << QStringLiteral("torvsetup-pultcfg-incomplete-question");
    // With the header alone, what is present is exactly the beginning of an export. The message
    // can therefore add that the file seems cut after the version section.
    QTest::newRow("version only")
        << QStringList()
        << QStringLiteral(
               "В файле нет разделов, которые выгрузка пишет всегда: \"[Типы_приборов]\", "
               "\"[Пульт]\", \"[Приборы]\", \"[Разделы]\", \"[Группы разделов]\", \"[Уровни]\", "
               "\"[Пароли]\", \"[Временные зоны]\", \"[Передача событий]\", \"[Привязка управления]\", "
               "\"[Сценарии переименования событий]\", \"[Сценарии управления]\". Файл, похоже, обрезан "
               "после раздела \"[Версия пульта V3000]\".")
        << false << QString();
}

void TestConsolePage::importOfAnIncompleteFile()
{
    // A file whose every line ends but which lacks sections an export always writes would empty them in
    // the console: the installer is asked as for a cut file, told what is missing, "Нет" the default.
    QFETCH(QStringList, lines);
    QFETCH(QString, missing);
    QFETCH(bool, taken);
    QFETCH(QString, picture);
    openOn({{1, siteConsole(0, QStringLiteral("Пульт 1"))}});
    select(1);
    const QByteArray before = DataFixtures::recordPayload(static_cast<const VadazData &>(*consoleOf(1)));
    // The passwords are a separate record and are written to a separate file, so comparing the
    // configuration alone would not show their loss.
    const QByteArray passwordsBefore =
        DataFixtures::recordPayload(static_cast<const VadazPaswd &>(*consoleOf(1)));
    // Makes sure that there are passwords to lose; otherwise the check for an empty pwdType after
    // a yes would prove nothing.
    QVERIFY(!consoleOf(1)->pwdType.isEmpty());
    const QString file = dataDir->filePath(QStringLiteral("неполный.txt"));
    QVERIFY(PultcfgFiles::write(file, PultcfgFiles::encode(PultcfgFiles::header() + lines)));
    dialogs->answerNextText(file);
    dialogs->answerNext(taken ? QMessageBox::Yes : QMessageBox::No);
    clickPicturing("btnLoadPKU", QMessageBox::Question, picture);

    QCOMPARE(dialogs->count(), 2);
    const Dialogs::Request box = dialogs->asked().at(1);
    QCOMPARE(box.kind, Dialogs::Question);
    QCOMPARE(box.title, QStringLiteral("Файл неполный"));
    // Both values go into a single arg() call, so a "%1" or "%2" inside the path would not be
    // replaced in a second round.
    QCOMPARE(box.text,
             QStringLiteral("Файл: %1\n\n%2\n\nЗагрузка заменит всю конфигурацию пульта: того, чего нет "
                            "в файле, у пульта не останется.\n\nЗагрузить то, что прочитано?")
                 .arg(file, missing));
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No));
    QCOMPARE(box.defaultButton, QMessageBox::No);

    const SetupConsole *console = consoleOf(1);
    if (!taken) {
        QCOMPARE(DataFixtures::recordPayload(static_cast<const VadazData &>(*console)), before);
        QCOMPARE(DataFixtures::recordPayload(static_cast<const VadazPaswd &>(*console)), passwordsBefore);
        QVERIFY(window->changedConsoles().isEmpty());
        return;
    }
    // What the file holds, and nothing of the sections it lacks.
    QCOMPARE(console->namePKU, QStringLiteral("Пульт 1"));
    // Both devices are there, since the file stops after the last line of the second one.
    QCOMPARE(console->devType, (QMap<quint8, quint8>{{1, 4}, {12, 12}}));
    QCOMPARE(console->partName.size(), 2);
    QVERIFY(console->pwdType.isEmpty());
    QCOMPARE(window->changedConsoles(), QSet<quint8>({1}));
}

void TestConsolePage::consoleBindings()
{
    // Bindings of the console itself (address 0) must name a device the record has.
    VadazData record;
    // Needs neither window nor files, as the function works on a plain record. Of the bindings
    // below, address 0 to 9 goes because 9 is no device, and 0 to 12 stays because 12 is one.
    // Those of devices 3 and 5 stay, even where they lead to 40 or 77.
    record.devType = {{3, 4}, {12, 12}};
    record.devRd1 = {{0, 9}, {3, 12}, {5, 40}};
    record.devRd2 = {{0, 12}, {3, 77}};
    ConsoleRecords::dropDanglingConsoleBindings(record);
    QCOMPARE(record.devRd1, (QMap<quint8, quint8>{{3, 12}, {5, 40}}));
    QCOMPARE(record.devRd2, (QMap<quint8, quint8>{{0, 12}, {3, 77}}));
}

void TestConsolePage::exportNeedsAVersion()
{
    VadazData configured = siteConsole(0, QStringLiteral("Пульт 2"));
    // Version 0 marks a console without an imported configuration, whatever devices the sample
    // record contains; the export button depends on the version and not on them.
    configured.versionPKU = 0;
    openOn({{2, configured}});
    select(2);
    // Nothing to export: the button says so by being disabled, and does nothing.
    auto *save = child<QPushButton>(QStringLiteral("btnSavePKU"));
    QVERIFY(!save->isEnabled());
    QVERIFY(child<QPushButton>(QStringLiteral("btnLoadPKU"))->isEnabled());
    click("btnSavePKU");
    QCOMPARE(dialogs->count(), 0);
    // An imported configuration enables it.
    const QString source = dataDir->filePath(QStringLiteral("source.txt"));
    QVERIFY(PultcfgFiles::write(source, PultcfgFiles::encode(PultcfgFiles::header() + pultcfgBody())));
    dialogs->answerNextText(source);
    click("btnLoadPKU");
    QVERIFY(save->isEnabled());
    // Forgets the dialog of the import, so the count of 0 at the end speaks for the click on the
    // export button.
    dialogs->clear();
    // Nor without a selected console.
    click("btnDelPKU");
    QVERIFY(!save->isEnabled());
    QVERIFY(!child<QPushButton>(QStringLiteral("btnLoadPKU"))->isEnabled());
    save->click();
    QCOMPARE(dialogs->count(), 0);
}

void TestConsolePage::exportWritesWhatImportReads()
{
    // The two consoles have different connections, serial and type 3, so a connection carried over
    // by the exported text would be noticed.
    openOn({{1, siteConsole(0, QStringLiteral("Пульт 1"))}, {2, siteConsole(3, QStringLiteral("Пульт 2"))}});
    const QString source = dataDir->filePath(QStringLiteral("source.txt"));
    QVERIFY(PultcfgFiles::write(source, PultcfgFiles::encode(PultcfgFiles::header() + pultcfgBody())));
    select(1);
    dialogs->answerNextText(source);
    click("btnLoadPKU");
    // header() without an argument gives a version stored as 215; being above 0, it also makes the
    // export available.
    QCOMPARE(consoleOf(1)->versionPKU, quint16(215));

    const QString exported = dataDir->filePath(QStringLiteral("экспорт.txt"));
    dialogs->clear();
    dialogs->answerNextText(exported);
    click("btnSavePKU");
    // The save dialog and the box that confirms the file.
    QCOMPARE(dialogs->count(), 2);
    const Dialogs::Request asked = dialogs->asked().at(0);
    QCOMPARE(asked.kind, Dialogs::SaveFile);
    QCOMPARE(asked.title, QStringLiteral("Сохранить текстовый файл pultcfg"));
    QCOMPARE(asked.filter, QStringLiteral("Текстовые файлы *.txt (*.txt)"));
    const Dialogs::Request box = dialogs->asked().at(1);
    QCOMPARE(box.kind, Dialogs::Information);
    QCOMPARE(box.title, QStringLiteral("Файл сохранен"));
    QCOMPARE(box.text, QStringLiteral("Файл \"%1\" сохранен.").arg(exported));
    QVERIFY(fileBytes(exported).contains(PultcfgFiles::encode({QStringLiteral("[Версия пульта V3000]")})));

    // The exported text imported into console 2 gives it console 1's configuration and passwords.
    select(2);
    dialogs->answerNextText(exported);
    click("btnLoadPKU");
    // These are copies of the configuration half, so the next step can alter one of them without
    // touching the console.
    VadazData one = *consoleOf(1);
    VadazData two = *consoleOf(2);
    QCOMPARE(two.namePKU, QStringLiteral("Пульт 2"));
    QCOMPARE(two.typeConnect, quint8(3));
    // Gives the copy of console 1 the connection of console 2. What is left to differ is the
    // configuration alone, so the two payloads can be compared as a whole.
    ConsoleRecords::Connection::of(two).applyTo(one);
    QCOMPARE(DataFixtures::recordPayload(two), DataFixtures::recordPayload(one));
    QCOMPARE(DataFixtures::recordPayload(static_cast<const VadazPaswd &>(*consoleOf(2))),
             DataFixtures::recordPayload(static_cast<const VadazPaswd &>(*consoleOf(1))));
    // Both numbers are pending because of their imports; the export in between changes nothing in
    // console 1.
    QCOMPARE(window->changedConsoles(), QSet<quint8>({1, 2}));
}

void TestConsolePage::exportFailure_data()
{
    QTest::addColumn<QString>("obstacle"); // "folder": a folder in the file's place; "read-only": its folder
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("picture");
    // The reason as the file layer gives it in Russian (Qt's own text, translated as the program loads it).
    QTest::newRow("a folder in its place")
        << QStringLiteral("folder")
        << fileErrorText(QCoreApplication::translate("QSaveFile", "Filename refers to a directory"))
        << QStringLiteral("torvsetup-pultcfg-export-failed");
    QTest::newRow("a read-only folder")
        << QStringLiteral("read-only") << QStringLiteral("нет прав доступа") << QString();
}

void TestConsolePage::exportFailure()
{
    QFETCH(QString, obstacle);
    QFETCH(QString, reason);
    QFETCH(QString, picture);
    VadazData configured = siteConsole(0, QStringLiteral("Пульт 1"));
    // Without a version above 0 the export button would be disabled and the save would not be
    // reached.
    configured.versionPKU = 215;
    openOn({{1, configured}});
    // With the program's message handler: the writer's critical line shows no box of its own.
    openProgramLogs();
    installWindowMessageHandler(false);
    select(1);
    const QString exports = dataDir->filePath(QStringLiteral("выгрузки"));
    QVERIFY(QDir().mkpath(exports));
    const QString target = exports + QStringLiteral("/занято.txt");
    // Kept in a pointer because only the second row needs it, and because it can then be ended
    // right after the click, before the folder is listed and later deleted.
    std::unique_ptr<FileModes::ScopedReadOnlyFolders> readOnly;
    if (obstacle == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(target));
    } else {
        readOnly = std::make_unique<FileModes::ScopedReadOnlyFolders>(QStringList{exports});
        // Stops the row if the folder could not be made read-only, since the save would then
        // succeed and the failure would look like one of the program.
        QVERIFY(readOnly->isValid());
    }
    dialogs->answerNextText(target);
    clickPicturing("btnSavePKU", QMessageBox::Warning, picture);
    readOnly.reset();
    // One box, with the reason.
    QCOMPARE(dialogs->count(), 2);
    const Dialogs::Request box = dialogs->asked().at(1);
    QCOMPARE(box.kind, Dialogs::Warning);
    QCOMPARE(box.title, QStringLiteral("Не удалось сохранить файл"));
    // Checks the expected value itself: if the Qt translation were not loaded, both sides could
    // agree on an English text and still pass.
    QVERIFY2(!reason.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))), qPrintable(reason));
    QCOMPARE(box.text, QStringLiteral("Не удалось сохранить файл \"%1\".\nПричина: %2.").arg(target, reason));
    // The whole journal is compared with a list of one entry, so the failure is logged once. Its
    // text carries the writer's tag and puts the reason before the path, unlike the box.
    QCOMPARE(
        journalTexts(QStringLiteral("Critical.log")),
        QStringList{QStringLiteral("[pultcfg::saveText] Файл не сохранён (%1): %2").arg(reason, target)});
    // Nothing was written in the folder.
    if (obstacle == QLatin1String("folder"))
        QVERIFY(QFileInfo(target).isDir());
    else
        QCOMPARE(QDir(exports).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    // Cancelled: nothing after the dialog.
    dialogs->clear();
    // clear() removed the record of the first attempt and no answer is queued, so the dialog
    // counts as cancelled and is the single one seen.
    click("btnSavePKU");
    QCOMPARE(dialogs->count(), 1);
}

void TestConsolePage::exportWithReplacedCharacters()
{
    // Texts with characters Windows-1251 lacks are written as "?": the export still succeeds, with
    // one box that says so, one Info.log line per text and no critical line or box from the log.
    VadazData configured = siteConsole(0, QStringLiteral("Пульт 1"));
    configured.versionPKU = 215;
    // The check mark has no place in Windows-1251. Two texts contain it, which gives the 2 in the
    // box and two lines in the log.
    configured.devDescr.insert(1, QStringLiteral("Прибор ✓"));
    configured.devDescr.insert(2, QStringLiteral("Вход ✓"));
    openOn({{1, configured}});
    openProgramLogs();
    installWindowMessageHandler(false);
    select(1);
    const QString target = dataDir->filePath(QStringLiteral("галочки.txt"));
    dialogs->answerNextText(target);
    click("btnSavePKU");

    QCOMPARE(dialogs->count(), 2);
    const Dialogs::Request box = dialogs->asked().at(1);
    QCOMPARE(box.kind, Dialogs::Information);
    QCOMPARE(box.title, QStringLiteral("Файл сохранен"));
    QCOMPARE(box.text, QStringLiteral("Файл \"%1\" сохранен.\nТекстов, где символы вне Windows-1251 "
                                      "заменены на \"?\": 2.")
                           .arg(target));
    QCOMPARE(fileBytes(logDirPath() + QStringLiteral("/Critical.log")), QByteArray());
    const QByteArray info = fileBytes(logDirPath() + QStringLiteral("/Info.log"));
    // The log has one line per text and quotes the text as it was, so the original can be found
    // again after the file has "?" in its place.
    QCOMPARE(info.count("Символы вне Windows-1251 записаны как"), 2);
    QVERIFY(info.contains("\"Прибор ✓\""));
    // Reads the file with the import class itself. The replaced character comes back as "?" while
    // "Склад", which fits the encoding, is unchanged.
    pultcfg back;
    QVERIFY(back.importText(target));
    QCOMPARE(back.devDescr.value(1), QStringLiteral("Прибор ?"));
    QCOMPARE(back.partName.value(1), QStringLiteral("Склад"));
}

void TestConsolePage::consolePagePicture()
{
    // Two consoles with everyday names and differing connections fill both kinds of table row. The
    // second has version 0, so the page is pictured with the export unavailable.
    VadazData hall = siteConsole(0, QStringLiteral("Главный корпус, пост охраны"));
    hall.portRS = QStringLiteral("ttyUSB0");
    hall.baudRate = 19200;
    hall.addrRS = 5;
    VadazData store = siteConsole(3, QStringLiteral("Склад готовой продукции"));
    store.addressEth = QStringLiteral("192.168.20.14");
    store.portEth = 4001;
    store.versionPKU = 0;
    openOn({{1, hall}, {12, store}});
    window->showNormal();
    window->resize(1440, 900);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    select(12);
    child<QToolButton>(QStringLiteral("btnPage1"))->click();
    // Lets the window handle the events still waiting after the selection and the page change, so
    // that the picture shows the final state.
    QCoreApplication::processEvents();
    // Confirms that the page shows the console meant before the picture is taken.
    QCOMPARE(child<QLineEdit>(QStringLiteral("namePKU"))->text(), QStringLiteral("Склад готовой продукции"));
    TORV_SAVE_SCREEN(window.get(), program, QStringLiteral("torvsetup-console-page"));
}

// Supplies main() with an application object suited to widgets. The moc file is included after it
// because the test class, with its Q_OBJECT, is defined in this source file and not in a header.
QTEST_MAIN(TestConsolePage)
#include "tst_consolepage.moc"
