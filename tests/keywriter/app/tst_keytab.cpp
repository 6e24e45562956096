// The key tab of the TorvPass window in a temporary program folder: the key editing panel with its
// colours, applying it to many cells, Ctrl+C, the key list's operations (add, remove, find, texts, the
// note column, save and reload), the photographs (import with their sizes, rename, removal), and the
// picture of the panel.

#include "BmKEY.h"
#include "ControllerFixtures.h"
#include "DataKeys.h"
#include "DeviceListFile.h"
#include "JournalFixtures.h"
#include "KeyFiles.h"
#include "KeyGroupsFile.h"
#include "KeyHolderFile.h"
#include "PassWindowRig.h"
#include "ScreenShots.h"
#include "ScriptedDialogs.h"
#include "WindowFixture.h"
#include "WindowMessages.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using ControllerFixtures::simKey;
using ControllerFixtures::typedCode;

namespace {

using JournalFixtures::writeFile;

const QByteArray keyA = typedCode(101);
const QByteArray keyB = typedCode(102);
const QByteArray keyC = typedCode(103);
const QByteArray keyD = typedCode(104);
const QByteArray keyE = typedCode(105);
const QString entrance = QStringLiteral("Проходная");
const QString warehouse = QStringLiteral("Склад");
const QDate today = QDate::currentDate();

QByteArray keyList(const QList<SimKey> &keys)
{
    SimDevice device;
    device.keys = keys;
    device.keyCount = quint16(keys.size());
    return ControllerFixtures::keyListOf(device);
}

// A portrait as an identity photograph shows one: a head and shoulders before a plain background.
QImage portrait(int width, int height, const QColor &background = QColor(176, 196, 222))
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(background);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(60, 70, 90));
    painter.drawEllipse(QRectF(width * 0.15, height * 0.62, width * 0.7, height * 0.6));
    painter.setBrush(QColor(233, 196, 160));
    painter.drawEllipse(QRectF(width * 0.33, height * 0.18, width * 0.34, height * 0.46));
    painter.setBrush(QColor(90, 60, 40));
    painter.drawChord(QRectF(width * 0.32, height * 0.14, width * 0.36, height * 0.3), 0, 180 * 16);
    return image;
}

QColor background(const QWidget *widget)
{
    return widget->palette().color(QPalette::Active, QPalette::Base);
}

} // namespace

class TestKeyTab : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void panelShowsBothSides();
    void applyToManyCells();
    void levelsOfThePanel();
    void keyTakenOverFromTheController();
    void copyCells();
    void addAndRemove();
    void unnamedKeyLeavesNothing_data();
    void unnamedKeyLeavesNothing();
    void findOrder();
    void textsAndNoteColumn();
    void renameCopiesThePhotograph();
    void photographImport_data();
    void photographImport();
    void failedSaveKeepsTheList();
    void unusableCodeInTheWindow();
    void picture();

private:
    // Controllers 5 (entrance) and 9 (warehouse), with what they held when read and what the program
    // wants, the holders, a group, the level names and a photograph of A.
    void install();
    // A in the group "Охрана", which gives it what the program holds already (level 1 at the
    // entrance, 7 in the warehouse).
    void installGroup();
    void select(const QByteArray &code, int column) const;
    int controllerColumn(const QString &title) const
    {
        return PassWindowRig::columnTitled(rig->keys(), title);
    }
    QString programLevel(const QByteArray &code, const QString &controller) const;
    QString photo(const QByteArray &code) const
    {
        return rig->path(QStringLiteral("Base/KEYS/%1.jpg").arg(QString::fromLatin1(code)));
    }
    template <typename T> T *child(const QString &name) const { return rig->child<T>(name); }
    bool saveEnabled() const { return child<QPushButton>(QStringLiteral("btnKeySave"))->isEnabled(); }
    // The panel's editable side: level, key type, blocked, period box, period start and end.
    struct EditableSide
    {
        QComboBox *level;
        QComboBox *type;
        QCheckBox *locked;
        QCheckBox *period;
        QDateEdit *from;
        QDateEdit *to;
    };
    EditableSide editableSide() const
    {
        return {
            child<QComboBox>(QStringLiteral("cBoxLevel")),  child<QComboBox>(QStringLiteral("cBoxKeyType")),
            child<QCheckBox>(QStringLiteral("cBoxLocked")), child<QCheckBox>(QStringLiteral("cBoxDate")),
            child<QDateEdit>(QStringLiteral("dateEdit1")),  child<QDateEdit>(QStringLiteral("dateEdit2"))};
    }

    std::unique_ptr<PassWindowRig> rig;
};

void TestKeyTab::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("TorvPass"));
}

void TestKeyTab::init()
{
    rig = std::make_unique<PassWindowRig>();
    showMessageBoxes = true;
}

void TestKeyTab::cleanup()
{
    rig.reset();
}

void TestKeyTab::install()
{
    DeviceList list;
    list.types = {{5, 16}, {9, 16}};
    list.descriptions = {{5, entrance}, {9, warehouse}};
    QVERIFY(list.save());
    // Entrance: A as wanted; B with type code 1, not wanted; C without a period, wanted with one;
    // D blocked on both sides, wanted with a period that has ended.
    QVERIFY(saveKeyFile(deviceFileName(5), keyList({simKey(keyA, 0x00, 1), simKey(keyB, 0x01, 2),
                                                    simKey(keyC, 0x00, 3), simKey(keyD, 0x20, 4)})));
    QVERIFY(saveKeyFile(
        programFileName(5),
        keyList({simKey(keyA, 0x00, 1), simKey(keyC, 0x00, 3, QDate(2024, 1, 1), QDate(2030, 12, 31)),
                 simKey(keyD, 0x20, 4, QDate(2020, 1, 1), QDate(2021, 12, 31))})));
    // Warehouse: A at level 7; C with a period that ended yesterday, wanted at level 3 with it.
    const QList<SimKey> nine{simKey(keyA, 0x00, 7),
                             simKey(keyC, 0x00, 3, QDate(2020, 1, 1), today.addDays(-1))};
    QVERIFY(saveKeyFile(deviceFileName(9), keyList(nine)));
    QVERIFY(saveKeyFile(programFileName(9), keyList(nine)));
    QVERIFY(writeFile(
        KeyHolderFile::filePath(),
        keyA + ",\"Иванов Иван Иванович\",\"пропуск до конца года\",\"Охрана\",\"Начальник смены\",\"12\"\n" +
            keyB + ",\"Петрова Анна Сергеевна\",\"\",\"Бухгалтерия\",\"Кассир\",\"7\"\n" + keyC +
            ",\"Сидоров Пётр Алексеевич\",\"\",\"Склад\",\"Кладовщик\",\"103\"\n" + keyD +
            ",\"Кузнецова Мария Олеговна\",\"уволена\",\"Охрана\",\"Охранник\",\"Т-45\"\n"));
    QVERIFY(writeFile(rig->path(QStringLiteral("Base/KEYS/levels.csv")), "7,\"Круглосуточно\"\n"));
    QVERIFY(portrait(300, 400).save(photo(keyA), "JPG"));
}

void TestKeyTab::installGroup()
{
    for (const auto &[address, level] : QList<QPair<quint8, quint8>>{{5, 1}, {9, 7}}) {
        DataKeys keys(address);
        QVERIFY(keys.setGroup(QStringLiteral("Охрана"), level, 0x00, {}, {}));
        QVERIFY(keys.saveGroups());
    }
    QVERIFY(KeyGroupsFile::save({{keyA, QStringLiteral("Охрана")}}));
}

void TestKeyTab::select(const QByteArray &code, int column) const
{
    const QModelIndex cell = rig->keyCell(code, column);
    QVERIFY2(cell.isValid(), code.constData());
    rig->keys()->selectionModel()->setCurrentIndex(cell, QItemSelectionModel::ClearAndSelect);
}

QString TestKeyTab::programLevel(const QByteArray &code, const QString &controller) const
{
    return rig->keyCell(code, controllerColumn(controller)).data(Qt::EditRole).toString();
}

void TestKeyTab::panelShowsBothSides()
{
    install();
    rig->open();
    auto *panel = child<QGroupBox>(QStringLiteral("groupBoxKey"));
    const auto [level, type, locked, period, from, to] = editableSide();
    auto label = [this](const char *name) { return child<QLabel>(QLatin1String(name)); };
    const QColor plain = background(rig->window.get());

    // A holder column: the texts and the photograph follow the key, the panel is off.
    select(keyA, BmKEY::NameColumn);
    QVERIFY(!panel->isEnabled());
    QCOMPARE(child<QLineEdit>(QStringLiteral("lineEditNote"))->text(),
             QStringLiteral("пропуск до конца года"));
    QCOMPARE(child<QLineEdit>(QStringLiteral("lineEditSubdivision"))->text(), QStringLiteral("Охрана"));
    QCOMPARE(child<QLineEdit>(QStringLiteral("lineEditPosition"))->text(), QStringLiteral("Начальник смены"));
    QCOMPARE(child<QGraphicsView>(QStringLiteral("gViewKeyImg"))->scene()->items().size(), 1);
    select(keyB, BmKEY::NameColumn);
    QVERIFY(child<QGraphicsView>(QStringLiteral("gViewKeyImg"))->scene()->items().isEmpty());

    // The same on both sides: nothing coloured.
    select(keyA, controllerColumn(entrance));
    QVERIFY(panel->isEnabled());
    QCOMPARE(label("labelLevel")->text(), QStringLiteral("1 (+/-)"));
    QCOMPARE(level->currentText(), QStringLiteral("1 (+/-)"));
    QCOMPARE(label("labelKeyType")->text(), QStringLiteral("Основной"));
    QCOMPARE(label("labelDate1")->text(), QStringLiteral("-"));
    for (QWidget *widget : {static_cast<QWidget *>(label("labelLevel")), static_cast<QWidget *>(level),
                            static_cast<QWidget *>(to)})
        QCOMPARE(background(widget), plain);

    // Held by the controller only, with type code 1: "Запрет", yellow, the other controls off.
    select(keyB, controllerColumn(entrance));
    QCOMPARE(label("labelLevel")->text(), QStringLiteral("2 (-/+)"));
    QCOMPARE(label("labelKeyType")->text(), QStringLiteral("(1)?"));
    QCOMPARE(label("labelLocked")->text(), QStringLiteral("-"));
    QCOMPARE(level->currentIndex(), 0);
    QCOMPARE(level->currentText(), QStringLiteral("Запрет"));
    QCOMPARE(type->currentIndex(), -1);
    QCOMPARE(background(label("labelLevel")), QColor(Qt::yellow));
    QCOMPARE(background(level), QColor(Qt::yellow));
    QVERIFY(!type->isEnabled());
    QVERIFY(!locked->isEnabled());
    QVERIFY(!period->isEnabled());
    QVERIFY(!from->isEnabled());

    // A period in the program only: the controller's dates "-", both sides yellow.
    select(keyC, controllerColumn(entrance));
    QCOMPARE(label("labelDate1")->text(), QStringLiteral("-"));
    QCOMPARE(label("labelDate2")->text(), QStringLiteral("-"));
    QVERIFY(period->isChecked());
    QVERIFY(from->isEnabled());
    QCOMPARE(from->date(), QDate(2024, 1, 1));
    QCOMPARE(to->date(), QDate(2030, 12, 31));
    for (QWidget *widget :
         {static_cast<QWidget *>(label("labelDate1")), static_cast<QWidget *>(label("labelDate2")),
          static_cast<QWidget *>(from), static_cast<QWidget *>(to)})
        QCOMPARE(background(widget), QColor(Qt::yellow));
    QCOMPARE(background(period), plain);

    // Blocked, and the program's period has ended: red.
    select(keyD, controllerColumn(entrance));
    QCOMPARE(label("labelLocked")->text(), QStringLiteral("Да"));
    QVERIFY(locked->isChecked());
    QCOMPARE(background(locked), QColor(Qt::red));
    QCOMPARE(background(to), QColor(Qt::red));
    // The controller holds no period: the period rows are yellow.
    QCOMPARE(background(from), QColor(Qt::yellow));

    // The period read from the controller has ended: its end is red.
    select(keyC, controllerColumn(warehouse));
    QCOMPARE(label("labelDate2")->text(), today.addDays(-1).toString(QStringLiteral("dd.MM.yyyy")));
    QCOMPARE(background(label("labelDate2")), QColor(Qt::red));
    QCOMPARE(background(label("labelDate1")), plain);

    // A named level of the program shows its item.
    select(keyA, controllerColumn(warehouse));
    QCOMPARE(level->currentText(), QStringLiteral("7 (Круглосуточно)"));
}

void TestKeyTab::applyToManyCells()
{
    install();
    // A is in a group that gives it what the program holds already.
    installGroup();
    rig->open();
    QCOMPARE(rig->keyModel()->keyGroups.size(), 1);
    QVERIFY(!saveEnabled());
    // "Запрет" on three cells of two controllers.
    QItemSelectionModel *selection = rig->keys()->selectionModel();
    select(keyA, controllerColumn(entrance));
    selection->select(rig->keyCell(keyA, controllerColumn(warehouse)), QItemSelectionModel::Select);
    selection->select(rig->keyCell(keyC, controllerColumn(entrance)), QItemSelectionModel::Select);
    child<QComboBox>(QStringLiteral("cBoxLevel"))->setCurrentIndex(0);
    rig->clickButton(QStringLiteral("btnChangeKey"));
    QCOMPARE(programLevel(keyA, entrance), QString());
    QCOMPARE(programLevel(keyA, warehouse), QString());
    QCOMPARE(programLevel(keyC, entrance), QString());
    QCOMPARE(programLevel(keyC, warehouse), QStringLiteral("3"));
    QVERIFY(rig->keyModel()->keyGroups.isEmpty());
    QVERIFY(!child<QGroupBox>(QStringLiteral("groupBoxKey"))->isEnabled());
    QVERIFY(saveEnabled());

    // Saved and read back: what the panel did is in the files.
    rig->clickButton(QStringLiteral("btnKeySave"));
    QVERIFY(!saveEnabled());
    DataKeys five(5);
    QVERIFY(five.loadProgram());
    QCOMPARE(five.keyLevels().keys(), QList<QByteArray>({keyD}));
    QMap<QByteArray, QString> groups;
    QCOMPARE(KeyGroupsFile::load(&groups), KeyFileLoad::Loaded);
    QVERIFY(groups.isEmpty());
}

void TestKeyTab::levelsOfThePanel()
{
    install();
    rig->open();
    auto *level = child<QComboBox>(QStringLiteral("cBoxLevel"));
    select(keyB, controllerColumn(warehouse));
    // The named level 7 with a period and the opening type.
    level->setCurrentIndex(level->findText(QStringLiteral("7 (Круглосуточно)")));
    child<QComboBox>(QStringLiteral("cBoxKeyType"))->setCurrentIndex(2);
    child<QCheckBox>(QStringLiteral("cBoxDate"))->setChecked(true);
    child<QDateEdit>(QStringLiteral("dateEdit1"))->setDate(QDate(2025, 1, 1));
    child<QDateEdit>(QStringLiteral("dateEdit2"))->setDate(QDate(2025, 12, 31));
    rig->clickButton(QStringLiteral("btnChangeKey"));
    QCOMPARE(programLevel(keyB, warehouse), QStringLiteral("7"));
    QCOMPARE(child<QComboBox>(QStringLiteral("cBoxKeyType"))->currentIndex(), 2);
    QCOMPARE(child<QLabel>(QStringLiteral("labelLevel"))->text(), QStringLiteral("-"));

    // A typed level beyond a byte is refused, not cut to 44.
    level->setEditText(QStringLiteral("300"));
    QTest::ignoreMessage(QtInfoMsg, "Уровень доступа должен быть от 0 до 255.");
    rig->clickButton(QStringLiteral("btnChangeKey"));
    QCOMPARE(programLevel(keyB, warehouse), QStringLiteral("7"));
    // A typed level within it is taken.
    level->setEditText(QStringLiteral("12"));
    rig->clickButton(QStringLiteral("btnChangeKey"));
    QCOMPARE(programLevel(keyB, warehouse), QStringLiteral("12"));

    // The dates stay within the years a controller stores.
    QCOMPARE(child<QDateEdit>(QStringLiteral("dateEdit1"))->minimumDate(), QDate(2000, 1, 1));
    QCOMPARE(child<QDateEdit>(QStringLiteral("dateEdit2"))->maximumDate(), QDate(2254, 12, 31));
}

void TestKeyTab::keyTakenOverFromTheController()
{
    install();
    // The warehouse also holds E, a master key with a period, which the program does not know yet.
    QVERIFY(saveKeyFile(
        deviceFileName(9),
        keyList({simKey(keyA, 0x00, 7), simKey(keyC, 0x00, 3, QDate(2020, 1, 1), today.addDays(-1)),
                 simKey(keyE, 0x03, 2, QDate(2024, 1, 1), QDate(2030, 12, 31))})));
    rig->open();
    const auto [level, type, locked, period, from, to] = editableSide();
    select(keyE, controllerColumn(warehouse));
    QCOMPARE(level->currentText(), QStringLiteral("Запрет"));
    // The controller's values, greyed, its period among them.
    QCOMPARE(type->currentIndex(), 1);
    QVERIFY(period->isChecked());
    for (QWidget *widget : QList<QWidget *>{type, locked, period, from, to})
        QVERIFY(!widget->isEnabled());

    // A level without a name typed: the controls follow at once, without Enter.
    level->lineEdit()->selectAll();
    QTest::keyClicks(level->lineEdit(), QStringLiteral("3"));
    QCOMPARE(level->currentText(), QStringLiteral("3"));
    for (QWidget *widget : QList<QWidget *>{type, locked, period, from, to})
        QVERIFY(widget->isEnabled());
    QVERIFY(period->isChecked());
    QCOMPARE(from->date(), QDate(2024, 1, 1));
    QCOMPARE(to->date(), QDate(2030, 12, 31));
    // "Запрет" typed back: off again.
    level->setEditText(QStringLiteral("Запрет"));
    for (QWidget *widget : QList<QWidget *>{type, locked, period, from, to})
        QVERIFY(!widget->isEnabled());

    // Applied, the key keeps the controller's type and period: only its level changes.
    level->setEditText(QStringLiteral("3"));
    rig->clickButton(QStringLiteral("btnChangeKey"));
    QCOMPARE(programLevel(keyE, warehouse), QStringLiteral("3"));
    const DataKeys *nine = rig->keyModel()->storeOfColumn(controllerColumn(warehouse));
    QVERIFY(nine);
    QCOMPARE(nine->keyTypes().value(keyE), quint8(0x03));
    QCOMPARE(nine->keyStarts().value(keyE), QDate(2024, 1, 1));
    QCOMPARE(nine->keyEnds().value(keyE), QDate(2030, 12, 31));
    select(keyE, controllerColumn(warehouse));
    QCOMPARE(background(from), background(rig->window.get()));
    QCOMPARE(background(child<QLabel>(QStringLiteral("labelLevel"))), QColor(Qt::yellow));
}

void TestKeyTab::copyCells()
{
    install();
    rig->open();
    rig->child<QTabWidget>(QStringLiteral("tabWidget"))->setCurrentIndex(1);
    QItemSelectionModel *selection = rig->keys()->selectionModel();
    select(keyA, BmKEY::NameColumn);
    for (const auto &[code, column] : QList<QPair<QByteArray, int>>{
             {keyA, BmKEY::KeyColumn}, {keyB, BmKEY::NameColumn}, {keyB, BmKEY::KeyColumn}})
        selection->select(rig->keyCell(code, column), QItemSelectionModel::Select);
    rig->keys()->setFocus();
    QGuiApplication::clipboard()->setText(QStringLiteral("прежнее"));
    QTest::keyClick(rig->keys(), Qt::Key_C, Qt::ControlModifier);
    const QString expected = QStringLiteral("Иванов Иван Иванович\t") + keyA + QStringLiteral("\t\r\n") +
                             QStringLiteral("Петрова Анна Сергеевна\t") + keyB + QStringLiteral("\t\r\n");
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
    // Ctrl+Shift+C copies nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("прежнее"));
    QTest::keyClick(rig->keys(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("прежнее"));
}

void TestKeyTab::addAndRemove()
{
    install();
    for (const QByteArray &code : {keyB, keyC})
        QVERIFY(portrait(60, 80).save(photo(code), "JPG"));
    rig->open();
    const int rows = rig->keys()->model()->rowCount();

    // Added twice: one placeholder, its code cell open for typing.
    rig->clickButton(QStringLiteral("btnAddKey"));
    rig->clickButton(QStringLiteral("btnAddKey"));
    QCOMPARE(rig->keys()->model()->rowCount(), rows + 1);
    const QByteArray placeholder("0000000000000000");
    QCOMPARE(rig->keyCell(placeholder, BmKEY::NameColumn).data().toString(), QStringLiteral("Ф.И.О."));
    QCOMPARE(rig->keys()->currentIndex(), rig->keyCell(placeholder, BmKEY::KeyColumn));
    QVERIFY(rig->keys()->viewport()->findChild<QLineEdit *>() != nullptr);
    // Nothing is changed until the key has a code of its own.
    QVERIFY(!saveEnabled());
    // (The first click's editor, replaced by the second's, waits for its deletion.)
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QList<QLineEdit *> editors = rig->keys()->viewport()->findChildren<QLineEdit *>();
    QCOMPARE(editors.size(), 1);
    QPointer<QLineEdit> editor = editors.first();
    editor->setText(QStringLiteral("77"));
    QTest::keyClick(editor, Qt::Key_Return);
    // The delegate commits, and closes its editor, from the event loop.
    QTRY_VERIFY(editor.isNull());
    const QByteArray added("77");
    QTRY_VERIFY(!rig->keyCell(placeholder, BmKEY::KeyColumn).isValid());
    QCOMPARE(rig->keyCell(added, BmKEY::NameColumn).data().toString(), QStringLiteral("Ф.И.О."));
    QVERIFY(saveEnabled());

    // Three rows removed, through cells of two columns.
    QItemSelectionModel *selection = rig->keys()->selectionModel();
    select(keyB, BmKEY::NameColumn);
    selection->select(rig->keyCell(keyB, controllerColumn(entrance)), QItemSelectionModel::Select);
    selection->select(rig->keyCell(keyC, BmKEY::KeyColumn), QItemSelectionModel::Select);
    selection->select(rig->keyCell(added, BmKEY::NameColumn), QItemSelectionModel::Select);
    rig->clickButton(QStringLiteral("btnRmKey"));
    BmKEY *keys = rig->keyModel();
    QVERIFY(!keys->holderNames.contains(keyB));
    QVERIFY(!keys->holderNames.contains(keyC));
    QVERIFY(!keys->holderNames.contains(added));
    QCOMPARE(programLevel(keyC, entrance), QString());
    QCOMPARE(programLevel(keyC, warehouse), QString());
    // B is still held by the entrance: its row stays, without a name.
    QVERIFY(rig->keyCell(keyB, BmKEY::NameColumn).isValid());
    QCOMPARE(rig->keyCell(keyB, BmKEY::NameColumn).data().toString(), QString());
    QVERIFY(QFile::exists(photo(keyB)));

    // "Отменить" brings them back; removed again and saved, their photographs go.
    rig->clickButton(QStringLiteral("btnKeyLoad"));
    QVERIFY(keys->holderNames.contains(keyB));
    QCOMPARE(programLevel(keyC, warehouse), QStringLiteral("3"));
    select(keyB, BmKEY::NameColumn);
    selection->select(rig->keyCell(keyC, BmKEY::NameColumn), QItemSelectionModel::Select);
    rig->clickButton(QStringLiteral("btnRmKey"));
    rig->clickButton(QStringLiteral("btnKeySave"));
    QVERIFY(!QFile::exists(photo(keyB)));
    QVERIFY(!QFile::exists(photo(keyC)));
    QVERIFY(QFile::exists(photo(keyA)));
    KeyHolders saved;
    QCOMPARE(KeyHolderFile::load(KeyHolderFile::filePath(), &saved), KeyHolderFile::Load::Loaded);
    QCOMPARE(QSet<QByteArray>(saved.names.keyBegin(), saved.names.keyEnd()), QSet<QByteArray>({keyA, keyD}));
}

void TestKeyTab::unnamedKeyLeavesNothing_data()
{
    QTest::addColumn<QString>("typed"); // empty: the entry is cancelled
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("key"); // what the list holds afterwards; empty: nothing new
    QTest::newRow("cancelled") << QString() << QString() << QByteArray();
    // A code of neither form: refused, not cut to the 12 digits of another key.
    QTest::newRow("13 digits") << QStringLiteral("1234567890123") << QStringLiteral("Неверный код ключа.")
                               << QByteArray();
    QTest::newRow("16 digits, bad checksum")
        << QStringLiteral("0123456789abcdee") << QStringLiteral("Неверная контрольная сумма ключа.")
        << QByteArray();
    QTest::newRow("16 characters, one no hex digit")
        << QStringLiteral("0123456789abcdeg") << QStringLiteral("Неверный код ключа.") << QByteArray();
    QTest::newRow("another key's code")
        << QString::fromLatin1(keyA) << QStringLiteral("Ключ с таким номером уже присутствует в программе.")
        << QByteArray();
    QTest::newRow("a code of its own") << QStringLiteral("ABCD") << QString() << QByteArray("abcd");
}

void TestKeyTab::unnamedKeyLeavesNothing()
{
    // "+" adds a placeholder whose code is typed at once: an entry refused or cancelled takes it out
    // again, so that the key list saved holds no key "0000000000000000".
    QFETCH(QString, typed);
    QFETCH(QString, message);
    QFETCH(QByteArray, key);
    install();
    rig->open();
    const QByteArray placeholder("0000000000000000");
    const int rows = rig->keys()->model()->rowCount();
    QVERIFY(!saveEnabled());
    rig->clickButton(QStringLiteral("btnAddKey"));
    QPointer<QLineEdit> editor = rig->keys()->viewport()->findChild<QLineEdit *>();
    QVERIFY(editor);
    if (!message.isEmpty())
        QTest::ignoreMessage(QtInfoMsg, qPrintable(message));
    if (typed.isEmpty()) {
        QTest::keyClick(editor, Qt::Key_Escape);
    } else {
        editor->setText(typed);
        QTest::keyClick(editor, Qt::Key_Return);
    }
    QTRY_VERIFY(editor.isNull());
    QTRY_VERIFY(!rig->keyCell(placeholder, BmKEY::KeyColumn).isValid());
    BmKEY *keys = rig->keyModel();
    QVERIFY(!keys->holderNames.contains(placeholder));
    if (key.isEmpty()) {
        QCOMPARE(rig->keys()->model()->rowCount(), rows);
        QVERIFY(!saveEnabled());
        return;
    }
    QCOMPARE(rig->keys()->model()->rowCount(), rows + 1);
    QCOMPARE(keys->holderNames.value(key), QStringLiteral("Ф.И.О."));
    QVERIFY(saveEnabled());
    rig->clickButton(QStringLiteral("btnKeySave"));
    KeyHolders saved;
    QCOMPARE(KeyHolderFile::load(KeyHolderFile::filePath(), &saved), KeyHolderFile::Load::Loaded);
    QVERIFY(saved.names.contains(key));
    QVERIFY(!saved.names.contains(placeholder));
}

void TestKeyTab::findOrder()
{
    install();
    rig->open();
    auto *find = child<QLineEdit>(QStringLiteral("leFindKey"));
    auto current = [this] { return rig->keys()->currentIndex(); };
    // An exact personnel number: its cell.
    find->setText(QStringLiteral("Т-45"));
    QCOMPARE(current(), rig->keyCell(keyD, BmKEY::PersonnelColumn));
    // Part of a name, in any case: the first such key's name.
    find->setText(QStringLiteral("сидоров"));
    QCOMPARE(current(), rig->keyCell(keyC, BmKEY::NameColumn));
    QCOMPARE(rig->keys()->selectionModel()->selectedIndexes().size(), 1);
    // Text that is in a code too: the code wins.
    find->setText(QString::fromLatin1(keyB.left(12)));
    QCOMPARE(current(), rig->keyCell(keyB, BmKEY::KeyColumn));
    // Text in the shown department wins over a name.
    child<QCheckBox>(QStringLiteral("checkBoxOther"))->click();
    child<QRadioButton>(QStringLiteral("rBtnSubdivision"))->click();
    find->setText(QStringLiteral("склад"));
    QCOMPARE(current(), rig->keyCell(keyC, BmKEY::NoteColumn));
    // Nothing: no current cell, nothing selected.
    find->setText(QStringLiteral("нет такого"));
    QVERIFY(!current().isValid());
    QVERIFY(rig->keys()->selectionModel()->selectedIndexes().isEmpty());
}

void TestKeyTab::textsAndNoteColumn()
{
    install();
    rig->open();
    rig->child<QTabWidget>(QStringLiteral("tabWidget"))->setCurrentIndex(1);
    // "Задать" with an empty note: the notes go, department and position are set.
    QItemSelectionModel *selection = rig->keys()->selectionModel();
    select(keyA, BmKEY::NameColumn);
    selection->select(rig->keyCell(keyD, BmKEY::KeyColumn), QItemSelectionModel::Select);
    child<QLineEdit>(QStringLiteral("lineEditNote"))->clear();
    child<QLineEdit>(QStringLiteral("lineEditSubdivision"))->setText(QStringLiteral("Пост №2"));
    child<QLineEdit>(QStringLiteral("lineEditPosition"))->setText(QStringLiteral("Охранник"));
    rig->clickButton(QStringLiteral("btnNote"));
    BmKEY *keys = rig->keyModel();
    QVERIFY(!keys->notes.contains(keyA));
    QVERIFY(!keys->notes.contains(keyD));
    QCOMPARE(keys->departments.value(keyD), QStringLiteral("Пост №2"));
    QCOMPARE(keys->positions.value(keyA), QStringLiteral("Охранник"));
    QVERIFY(saveEnabled());

    // The note column: hidden and refusing edits when off, back with the checked kind when on.
    auto *other = child<QCheckBox>(QStringLiteral("checkBoxOther"));
    QVERIFY(!other->isChecked());
    QVERIFY(rig->keys()->isColumnHidden(BmKEY::NoteColumn));
    QVERIFY(!child<QRadioButton>(QStringLiteral("rBtnPosition"))->isVisible());
    QVERIFY(!rig->keys()->model()->setData(rig->keyCell(keyA, BmKEY::NoteColumn), QStringLiteral("x")));
    child<QRadioButton>(QStringLiteral("rBtnPosition"))->setChecked(true);
    other->click();
    QVERIFY(!rig->keys()->isColumnHidden(BmKEY::NoteColumn));
    QVERIFY(child<QRadioButton>(QStringLiteral("rBtnPosition"))->isVisible());
    QCOMPARE(rig->keyCell(keyA, BmKEY::NoteColumn).data().toString(), QStringLiteral("Охранник"));
    other->click();
    QCOMPARE(keys->noteMode(), quint8(BmKEY::NoNote));
    // Stored on close and back at the next start.
    other->click();
    ScriptedDialogs dialogs;
    dialogs.answerNext(QMessageBox::Discard);
    QVERIFY(rig->window->close());
    rig->open();
    QVERIFY(child<QCheckBox>(QStringLiteral("checkBoxOther"))->isChecked());
    QCOMPARE(rig->keyModel()->noteMode(), quint8(BmKEY::PositionNote));
}

void TestKeyTab::renameCopiesThePhotograph()
{
    install();
    rig->open();
    // A's photograph goes with its new code; the old file stays.
    const QByteArray renamed = typedCode(201);
    QVERIFY(
        rig->keys()->model()->setData(rig->keyCell(keyA, BmKEY::KeyColumn), QString::fromLatin1(renamed)));
    QVERIFY(QFile::exists(photo(renamed)));
    QVERIFY(QFile::exists(photo(keyA)));
    QCOMPARE(rig->keys()->currentIndex(), rig->keyCell(renamed, BmKEY::KeyColumn));
    QCOMPARE(rig->keyModel()->holderNames.value(renamed), QStringLiteral("Иванов Иван Иванович"));
    // A code without a photograph, typed into the cell's editor: nothing on disk, the key followed.
    const QByteArray other = typedCode(202);
    rig->child<QTabWidget>(QStringLiteral("tabWidget"))->setCurrentIndex(1);
    select(keyB, BmKEY::KeyColumn);
    rig->keys()->edit(rig->keys()->currentIndex());
    auto *editor = rig->keys()->viewport()->findChild<QLineEdit *>();
    QVERIFY(editor);
    editor->setText(QString::fromLatin1(other));
    QTest::keyClick(editor, Qt::Key_Return);
    // The delegate commits from the event loop.
    QTRY_VERIFY(rig->keyModel()->holderNames.contains(other));
    QVERIFY(!QFile::exists(photo(other)));
    QCOMPARE(rig->keys()->currentIndex(), rig->keyCell(other, BmKEY::KeyColumn));
    QCOMPARE(rig->keys()->selectionModel()->selectedIndexes(),
             QModelIndexList({rig->keyCell(other, BmKEY::KeyColumn)}));
    QCOMPARE(rig->keyModel()->holderNames.value(other), QStringLiteral("Петрова Анна Сергеевна"));
    QVERIFY(saveEnabled());
}

void TestKeyTab::photographImport_data()
{
    QTest::addColumn<QSize>("given");
    QTest::addColumn<QSize>("stored");
    QTest::addColumn<QByteArray>("format");
    QTest::newRow("1920×1080 unscaled") << QSize(1920, 1080) << QSize(1920, 1080) << QByteArray("JPG");
    QTest::newRow("4000×1000") << QSize(4000, 1000) << QSize(1920, 480) << QByteArray("PNG");
    QTest::newRow("1000×2160") << QSize(1000, 2160) << QSize(500, 1080) << QByteArray("JPG");
    // Wider than 1920 after a scale to 1080 high: fitted inside.
    QTest::newRow("3000×1100") << QSize(3000, 1100) << QSize(1920, 704) << QByteArray("PNG");
}

void TestKeyTab::photographImport()
{
    QFETCH(QSize, given);
    QFETCH(QSize, stored);
    QFETCH(QByteArray, format);
    install();
    QTemporaryDir pictures;
    // The picture's name says nothing of its format: the content decides.
    const QString source = pictures.filePath(QStringLiteral("снимок.dat"));
    QVERIFY(portrait(given.width(), given.height()).save(source, format.constData()));
    rig->open();
    ScriptedDialogs dialogs;
    select(keyB, BmKEY::NameColumn);
    dialogs.answerNextText(source);
    rig->clickButton(QStringLiteral("btnLoadPhoto"));
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.asked().first().title, QStringLiteral("Загрузить фотографию."));
    QCOMPARE(dialogs.asked().first().kind, Dialogs::OpenFile);
    const QImage saved(photo(keyB), "JPG");
    QCOMPARE(saved.size(), stored);
    QCOMPARE(child<QGraphicsView>(QStringLiteral("gViewKeyImg"))->scene()->items().size(), 1);
    // The next dialog starts in the picture's folder.
    QCOMPARE(WindowFixture::storedSetting(QStringLiteral("fileOpenPath")).toString(),
             QFileInfo(source).absolutePath());
    dialogs.answerNextText(pictures.filePath(QStringLiteral("нет.jpg")));
    QTest::ignoreMessage(QtCriticalMsg,
                         qPrintable(QStringLiteral("Не удалось открыть файл, файл \"%1\" не существует.")
                                        .arg(pictures.filePath(QStringLiteral("нет.jpg")))));
    rig->clickButton(QStringLiteral("btnLoadPhoto"));
    QCOMPARE(dialogs.asked().last().folder, QFileInfo(source).absolutePath());
}

void TestKeyTab::failedSaveKeepsTheList()
{
    install();
    rig->open();
    QVERIFY(rig->keys()->model()->setData(rig->keyCell(keyB, BmKEY::NameColumn),
                                          QStringLiteral("Петрова-Смирнова")));
    QVERIFY(saveEnabled());
    // The holders' file cannot be replaced: nothing is read back, the edit stays unsaved.
    const QByteArray before = JournalFixtures::readFile(KeyHolderFile::filePath());
    QVERIFY(QFile::remove(KeyHolderFile::filePath()));
    QVERIFY(QDir().mkpath(KeyHolderFile::filePath()));
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(saveErrorText.arg(KeyHolderFile::filePath())));
    rig->clickButton(QStringLiteral("btnKeySave"));
    QVERIFY(saveEnabled());
    QVERIFY(child<QPushButton>(QStringLiteral("btnKeyLoad"))->isEnabled());
    QCOMPARE(rig->keyCell(keyB, BmKEY::NameColumn).data().toString(), QStringLiteral("Петрова-Смирнова"));
    // Once the file can be written, the save goes through.
    QVERIFY(QDir(KeyHolderFile::filePath()).removeRecursively());
    QVERIFY(writeFile(KeyHolderFile::filePath(), before));
    rig->clickButton(QStringLiteral("btnKeySave"));
    QVERIFY(!saveEnabled());
    QCOMPARE(rig->keyCell(keyB, BmKEY::NameColumn).data().toString(), QStringLiteral("Петрова-Смирнова"));
}

void TestKeyTab::unusableCodeInTheWindow()
{
    install();
    QVERIFY(writeFile(KeyHolderFile::filePath(), "../x,\"Чужой\"\n"));
    QVERIFY(writeFile(rig->path(QStringLiteral("Base/x.jpg")), "not a picture"));
    rig->open();
    const QByteArray code("../x");
    // The panel refuses it for every controller.
    select(code, controllerColumn(entrance));
    QItemSelectionModel *selection = rig->keys()->selectionModel();
    selection->select(rig->keyCell(code, controllerColumn(warehouse)), QItemSelectionModel::Select);
    child<QComboBox>(QStringLiteral("cBoxLevel"))->setEditText(QStringLiteral("3"));
    QTest::ignoreMessage(QtInfoMsg, "Неверный код ключа.");
    rig->clickButton(QStringLiteral("btnChangeKey"));
    QCOMPARE(programLevel(code, entrance), QString());
    QCOMPARE(programLevel(code, warehouse), QString());
    // No photograph: none shown, none imported.
    QVERIFY(child<QGraphicsView>(QStringLiteral("gViewKeyImg"))->scene()->items().isEmpty());
    ScriptedDialogs dialogs;
    QTest::ignoreMessage(QtInfoMsg, "Неверный код ключа.");
    rig->clickButton(QStringLiteral("btnLoadPhoto"));
    QCOMPARE(dialogs.count(), 0);
    // Removed and saved: its line goes, no file is touched.
    select(code, BmKEY::NameColumn);
    rig->clickButton(QStringLiteral("btnRmKey"));
    rig->clickButton(QStringLiteral("btnKeySave"));
    QVERIFY(QFile::exists(rig->path(QStringLiteral("Base/x.jpg"))));
}

void TestKeyTab::picture()
{
    install();
    QVERIFY(portrait(480, 640).save(photo(keyD), "JPG"));
    // More holders, keys the program has not given to a controller yet, and a group.
    QFile holders(KeyHolderFile::filePath());
    QVERIFY(holders.open(QIODevice::Append));
    const QStringList more{QStringLiteral("Смирнов Олег Викторович,Охрана,Охранник"),
                           QStringLiteral("Волкова Елена Дмитриевна,Склад,Кладовщик"),
                           QStringLiteral("Морозов Андрей Николаевич,Гараж,Водитель"),
                           QStringLiteral("Новикова Ольга Петровна,Бухгалтерия,Главный бухгалтер"),
                           QStringLiteral("Фёдоров Игорь Сергеевич,Дирекция,Директор")};
    for (int i = 0; i < more.size(); ++i) {
        const QStringList fields = more.at(i).split(QLatin1Char(','));
        holders.write(typedCode(300 + i) + ",\"" + fields.at(0).toUtf8() + "\",\"\",\"" +
                      fields.at(1).toUtf8() + "\",\"" + fields.at(2).toUtf8() + "\",\"" +
                      QByteArray::number(200 + i) + "\"\n");
    }
    holders.close();
    installGroup();
    rig->open();
    rig->child<QTabWidget>(QStringLiteral("tabWidget"))->setCurrentIndex(1);
    child<QCheckBox>(QStringLiteral("checkBoxOther"))->click();
    rig->keys()->resizeColumnsToContents();
    // D at the entrance: blocked on both sides (red), a period only in the program that has ended
    // (yellow and red), and its photograph.
    select(keyD, controllerColumn(entrance));
    QCOMPARE(background(child<QDateEdit>(QStringLiteral("dateEdit2"))), QColor(Qt::red));
    QCOMPARE(background(child<QLabel>(QStringLiteral("labelDate1"))), QColor(Qt::yellow));
    QCOMPARE(child<QGraphicsView>(QStringLiteral("gViewKeyImg"))->scene()->items().size(), 1);
    TORV_SAVE_SCREEN(rig->window.get(), QStringLiteral("TorvPass"), QStringLiteral("torvpass-keypanel"));
}

QTEST_MAIN(TestKeyTab)
#include "tst_keytab.moc"
