// The key list's files through the key table: keys.csv read and written as a table of cases (and the
// server's own reader agreeing with the key programmer on what the file says), groups.bin with the
// group application, files that cannot be read or written, the photographs of removed keys, and a
// line whose code the program cannot use.

#include "AccessTables.h"
#include "AppPaths.h"
#include "BmKEY.h"
#include "ControllerFixtures.h"
#include "DataKeys.h"
#include "JournalFixtures.h"
#include "KeyFiles.h"
#include "KeyGroupsFile.h"
#include "KeyHolderFile.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using ControllerFixtures::typedCode;

namespace {

using JournalFixtures::writeFile;

using Texts = QMap<QByteArray, QString>;

const QByteArray keyA = typedCode(1);
const QByteArray keyB = typedCode(2);
const QByteArray keyC = typedCode(3);
const QByteArray unusable("../x");

bool touch(const QString &path)
{
    return writeFile(path, "jpeg");
}

using GroupEntries = QList<std::pair<QByteArray, QString>>;

// A groups.bin stream of the entries as given (any order, null fields), the count as given or theirs.
QByteArray streamOf(const GroupEntries &entries, qint64 count = -1)
{
    QByteArray stream;
    QDataStream out(&stream, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << quint32(count < 0 ? entries.size() : count);
    for (const auto &[code, name] : entries)
        out << code << name;
    return stream;
}

// The stream as QDataStream reads it, entry by entry, the entries of one name sharing its first copy.
bool readGroupStream(const QByteArray &stream, Texts *groups)
{
    QDataStream in(stream);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 count = 0;
    in >> count;
    QSet<QString> names;
    Texts read;
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QByteArray code;
        QString name;
        in >> code >> name;
        if (in.status() == QDataStream::Ok)
            read.insert(code, *names.insert(name));
    }
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return false;
    *groups = read;
    return true;
}

} // namespace

class TestKeyHolders : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void holderFile_data();
    void holderFile();
    void personnelNumberWithComma();
    void groupsApplied();
    void groupStream_data();
    void groupStream();
    void saveAfterLoadWritesEveryChange();
    void unreadableFilesAreNotReplaced();
    void failedSaveDeletesNoPhotograph();
    void removalDeletesPhotographsAtTheSave();
    void unusableCodeReachesNoController();

private:
    void openModel();
    QString photo(const QByteArray &code) const
    {
        return dir->filePath(QStringLiteral("Base/KEYS/") + code + ".jpg");
    }

    std::unique_ptr<QTemporaryDir> dir;
    std::vector<std::unique_ptr<DataKeys>> owned;
    QMap<quint8, DataKeys *> stores;
    QMap<quint8, QString> descriptions;
    std::unique_ptr<BmKEY> model;
};

void TestKeyHolders::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    AppPaths::setDataDir(dir->path());
    owned.clear();
    stores.clear();
    for (const quint8 address : {2, 5}) {
        owned.push_back(std::make_unique<DataKeys>(address));
        stores.insert(address, owned.back().get());
    }
    descriptions = {{2, QStringLiteral("Проходная")}, {5, QStringLiteral("Склад")}};
}

void TestKeyHolders::cleanup()
{
    model.reset();
}

void TestKeyHolders::openModel()
{
    model = std::make_unique<BmKEY>();
    model->setControllerAddresses({2, 5});
    model->setSources(&stores, &descriptions);
    model->load();
}

void TestKeyHolders::holderFile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<Texts>("names");
    QTest::addColumn<Texts>("notes");
    QTest::addColumn<Texts>("departments");
    QTest::addColumn<Texts>("positions");
    QTest::addColumn<Texts>("numbers");
    QTest::addColumn<QByteArray>("saved");

    const QByteArray a = keyA;
    QTest::newRow("comma and quote in a name")
        << QByteArray(a + ",\"Иванов, \"\"Ваня\"\"\",\"\",\"\",\"\",\"\"\n") << Texts{{a, "Иванов, \"Ваня\""}}
        << Texts{} << Texts{} << Texts{} << Texts{}
        << QByteArray(a + ",\"Иванов, \"\"Ваня\"\"\",\"\",\"\",\"\",\"\"\n");
    QTest::newRow("double spaces") << QByteArray(a + ",\"  Петров   Пётр \",\"на  выезде\",\"\",\"\",\"\"\n")
                                   << Texts{{a, "Петров Пётр"}} << Texts{{a, "на выезде"}} << Texts{}
                                   << Texts{} << Texts{}
                                   << QByteArray(a + ",\"Петров Пётр\",\"на выезде\",\"\",\"\",\"\"\n");
    QTest::newRow("configurator line of two fields")
        << QByteArray(a + ",\"Сидоров С.С.\"\n") << Texts{{a, "Сидоров С.С."}} << Texts{} << Texts{}
        << Texts{} << Texts{} << QByteArray(a + ",\"Сидоров С.С.\",\"\",\"\",\"\",\"\"\n");
    QTest::newRow("empty first field")
        << QByteArray(",\"Никто\"\n" + keyB + ",\"Кто-то\"\n") << Texts{{keyB, "Кто-то"}} << Texts{}
        << Texts{} << Texts{} << Texts{} << QByteArray(keyB + ",\"Кто-то\",\"\",\"\",\"\",\"\"\n");
    QTest::newRow("the same code twice")
        << QByteArray(a + ",\"Первый\",\"примечание\",\"Охрана\",\"\",\"7\"\n" + a +
                      ",\"Второй\",\"\",\"\",\"Инженер\",\"\"\n")
        << Texts{{a, "Второй"}} << Texts{{a, "примечание"}} << Texts{{a, "Охрана"}} << Texts{{a, "Инженер"}}
        << Texts{{a, "7"}} << QByteArray(a + ",\"Второй\",\"примечание\",\"Охрана\",\"Инженер\",\"7\"\n");
    QTest::newRow("a line with only a code")
        << QByteArray(a + "\n") << Texts{{a, ""}} << Texts{} << Texts{} << Texts{} << Texts{}
        << QByteArray(a + ",\"\",\"\",\"\",\"\",\"\"\n");
    QTest::newRow("byte-order mark, CR LF, upper case")
        << QByteArray("\xEF\xBB\xBF" + a.toUpper() + ",\"Кузнецова\",\"\",\"\",\"\",12\r\n")
        << Texts{{a, "Кузнецова"}} << Texts{} << Texts{} << Texts{} << Texts{{a, "12"}}
        << QByteArray(a + ",\"Кузнецова\",\"\",\"\",\"\",\"12\"\n");
    QTest::newRow("sorted by code, fields beyond the sixth ignored")
        << QByteArray(keyC + ",\"В\",\"\",\"\",\"\",\"\",\"лишнее\"\n" + a + ",\"А\"\n")
        << Texts{{a, "А"}, {keyC, "В"}} << Texts{} << Texts{} << Texts{} << Texts{}
        << QByteArray(a + ",\"А\",\"\",\"\",\"\",\"\"\n" + keyC + ",\"В\",\"\",\"\",\"\",\"\"\n");
    // The file is shared: a code the program cannot use is kept as it came.
    QTest::newRow("code ../x") << QByteArray("../x,\"Чужой\"\n") << Texts{{unusable, "Чужой"}} << Texts{}
                               << Texts{} << Texts{} << Texts{}
                               << QByteArray("../x,\"Чужой\",\"\",\"\",\"\",\"\"\n");
    // White space other than single blanks, and a line that is no UTF-8, read as line by line.
    QTest::newRow("tab, non-breaking space and a lone CR")
        << QByteArray(a + ",\"Петров\tПётр\",\"на\xC2\xA0выезде\",\"x\ry\",\"\",\" 5\" \n")
        << Texts{{a, "Петров Пётр"}} << Texts{{a, "на выезде"}} << Texts{{a, "x y"}} << Texts{}
        << Texts{{a, "5"}} << QByteArray(a + ",\"Петров Пётр\",\"на выезде\",\"x y\",\"\",\"5\"\n");
    QTest::newRow("bytes that are no UTF-8")
        << QByteArray(a + ",\"Bad\xFF  name\"\n" + keyB + ",\"Good\"\n")
        << Texts{{a, "Bad\xEF\xBF\xBD name"}, {keyB, "Good"}} << Texts{} << Texts{} << Texts{} << Texts{}
        << QByteArray(a + ",\"Bad\xEF\xBF\xBD name\",\"\",\"\",\"\",\"\"\n" + keyB +
                      ",\"Good\",\"\",\"\",\"\",\"\"\n");
    QTest::newRow("code in quotes with a comma")
        << QByteArray("\"1,2\",\"Запятая\"\n") << Texts{{"1,2", "Запятая"}} << Texts{} << Texts{} << Texts{}
        << Texts{} << QByteArray("\"1,2\",\"Запятая\",\"\",\"\",\"\",\"\"\n");
}

void TestKeyHolders::holderFile()
{
    QFETCH(QByteArray, file);
    QFETCH(Texts, names);
    QFETCH(Texts, notes);
    QFETCH(Texts, departments);
    QFETCH(Texts, positions);
    QFETCH(Texts, numbers);
    QFETCH(QByteArray, saved);
    QVERIFY(writeFile(KeyHolderFile::filePath(), file));
    openModel();
    QCOMPARE(model->holderNames, names);
    QCOMPARE(model->notes, notes);
    QCOMPARE(model->departments, departments);
    QCOMPARE(model->positions, positions);
    QCOMPARE(model->personnelNumbers, numbers);

    QVERIFY(model->save());
    QCOMPARE(JournalFixtures::readFile(KeyHolderFile::filePath()), saved);
    // What was written reads back the same, in the key programmer and in the server.
    model->load();
    QCOMPARE(model->holderNames, names);
    QCOMPARE(model->notes, notes);
    QCOMPARE(model->personnelNumbers, numbers);
    AccessTables server;
    server.loadKeys(KeyHolderFile::filePath());
    QCOMPARE(server.keyHolders, names);
    QCOMPARE(server.keyNotes, notes);
    QCOMPARE(server.keyDepartments, departments);
    QCOMPARE(server.keyPositions, positions);
}

void TestKeyHolders::personnelNumberWithComma()
{
    // Written in quotes, the number comes back whole; a line break in a text becomes a blank.
    openModel();
    model->holderNames = {{keyA, QStringLiteral("Иванов\nИван")}};
    model->personnelNumbers = {{keyA, QStringLiteral("12,5")}};
    QVERIFY(model->save());
    QCOMPARE(JournalFixtures::readFile(KeyHolderFile::filePath()),
             QByteArray(keyA + ",\"Иванов Иван\",\"\",\"\",\"\",\"12,5\"\n"));
    model->load();
    QCOMPARE(model->personnelNumbers.value(keyA), QStringLiteral("12,5"));
    AccessTables server;
    server.loadKeys(KeyHolderFile::filePath());
    QCOMPARE(server.keyHolders.value(keyA), QStringLiteral("Иванов Иван"));
}

void TestKeyHolders::groupsApplied()
{
    // Controller 2 gives "Охрана" level 4, controller 5 does not define it; A is in the group, and
    // controller 5's program still holds it from an earlier save.
    QVERIFY(stores[2]->setGroup(QStringLiteral("Охрана"), 4, 0x03, {}, {}));
    stores[5]->addKey(keyA, 1);
    QVERIFY(stores[5]->saveProgram());
    QVERIFY(KeyGroupsFile::save({{keyA, QStringLiteral("Охрана")}, {unusable, QStringLiteral("Охрана")}}));
    QVERIFY(writeFile(KeyHolderFile::filePath(), keyA + ",\"Иванов\"\n../x,\"Чужой\"\n"));
    model = std::make_unique<BmKEY>();
    model->setControllerAddresses({2, 5});
    model->setSources(&stores, &descriptions);
    QSignalSpy changes(model.get(), &BmKEY::signalChange);
    model->load();
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().first().value<uchar>(), uchar(0xFF));
    QCOMPARE(stores[2]->keyLevels().value(keyA), quint8(4));
    QCOMPARE(stores[2]->keyTypes().value(keyA), quint8(0x03));
    QVERIFY(!stores[5]->keyLevels().contains(keyA));
    QVERIFY(stores[2]->needsWrite());
    // The group of a code the program cannot use is kept in the file but reaches no controller.
    QCOMPARE(model->keyGroups.value(unusable), QStringLiteral("Охрана"));
    QVERIFY(!stores[2]->keyLevels().contains(unusable));

    // Saved, the programs hold what the groups give: the next load changes nothing.
    QVERIFY(model->save());
    changes.clear();
    model->load();
    QCOMPARE(changes.size(), 0);
    QCOMPARE(model->keyGroups.size(), 2);
}

void TestKeyHolders::groupStream_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<bool>("decodes");
    QTest::addColumn<bool>("canonical");

    const QString guard = QStringLiteral("Охрана");
    const QString store = QStringLiteral("Склад \U0001F511 \"ночь\"");
    QTest::newRow("as written") << KeyGroupsFile::encode({{keyA, guard}, {keyB, store}, {keyC, guard}}) << true
                                << true;
    QTest::newRow("no entries") << streamOf({}) << true << true;
    QTest::newRow("codes out of order") << streamOf({{keyB, guard}, {keyA, guard}}) << true << false;
    QTest::newRow("one code twice, the later wins")
        << streamOf({{keyA, guard}, {keyA, store}}) << true << false;
    QTest::newRow("null name before an empty one")
        << streamOf({{keyA, QString()}, {keyB, QStringLiteral("")}, {keyC, guard}}) << true << false;
    QTest::newRow("empty name before a null one")
        << streamOf({{keyA, QStringLiteral("")}, {keyB, QString()}}) << true << false;
    QTest::newRow("null and empty codes")
        << streamOf({{QByteArray(), guard}, {QByteArray(""), store}, {keyA, guard}}) << true << false;
    QTest::newRow("empty stream") << QByteArray() << false << false;
    QTest::newRow("count cut short") << QByteArray("\0\0", 2) << false << false;
    QTest::newRow("fewer entries than counted") << streamOf({{keyA, guard}}, 2) << false << false;
    QByteArray trailing = streamOf({{keyA, guard}});
    QTest::newRow("a byte after the entries") << trailing.append('\0') << false << false;
    const QByteArray whole = streamOf({{keyA, guard}});
    QTest::newRow("name cut short") << whole.first(whole.size() - 1) << false << false;
    QTest::newRow("code cut short") << whole.first(4 + 4 + 3) << false << false;
    QByteArray odd = streamOf({{keyA, QStringLiteral("ab")}});
    odd[4 + 4 + keyA.size() + 3] = 3;
    QTest::newRow("name of an odd byte length") << odd.first(odd.size() - 1) << false << false;
    QByteArray huge = streamOf({{keyA, guard}});
    huge[4 + 4 + keyA.size()] = char(0x7F);
    QTest::newRow("name longer than the stream") << huge << false << false;
}

void TestKeyHolders::groupStream()
{
    // The file is read straight from its bytes: what QDataStream reads from them, null and empty fields
    // as it makes them, one copy per name.
    QFETCH(QByteArray, stream);
    QFETCH(bool, decodes);
    QFETCH(bool, canonical);
    const Texts before{{keyC, QStringLiteral("прежняя")}};
    Texts expected = before;
    QCOMPARE(readGroupStream(stream, &expected), decodes);
    Texts groups = before;
    bool isCanonical = !canonical;
    QCOMPARE(KeyGroupsFile::decode(stream, &groups, &isCanonical), decodes);
    QCOMPARE(groups, expected);
    if (!decodes)
        return;
    QCOMPARE(isCanonical, canonical);
    QCOMPARE(groups.keys(), expected.keys());
    for (auto it = groups.cbegin(), want = expected.cbegin(); it != groups.cend(); ++it, ++want) {
        QCOMPARE(it.key().isNull(), want.key().isNull());
        QCOMPARE(it.value().isNull(), want.value().isNull());
        for (auto other = groups.cbegin(); other != it; ++other) {
            if (other.value() == it.value())
                QVERIFY(other.value().constData() == it.value().constData());
        }
    }
    if (canonical)
        QCOMPARE(KeyGroupsFile::encode(groups), stream);
}

void TestKeyHolders::saveAfterLoadWritesEveryChange()
{
    // The files as a save leaves them, read back and saved unchanged: the same bytes. Then a change to
    // each kind of file after a load reaches its file, and stays there through a second save.
    QVERIFY(stores[2]->setGroup(QStringLiteral("Охрана"), 4, 0x00, {}, {}));
    openModel();
    model->holderNames = {{keyA, QStringLiteral("Иванов")}, {keyB, QStringLiteral("Петров")}};
    model->keyGroups = {{keyA, QStringLiteral("Охрана")}};
    QVERIFY(stores[2]->applyGroups(model->keyGroups));
    QVERIFY(model->save());
    const QStringList files{KeyHolderFile::filePath(), KeyGroupsFile::filePath(), programFileName(2),
                            programFileName(5)};
    QList<QByteArray> saved;
    for (const QString &file : files)
        saved << JournalFixtures::readFile(file);
    model->load();
    QVERIFY(model->save());
    for (int i = 0; i < files.size(); ++i)
        QCOMPARE(JournalFixtures::readFile(files.at(i)), saved.at(i));

    model->load();
    model->holderNames.insert(keyB, QStringLiteral("Петров П."));
    model->keyGroups.insert(keyB, QStringLiteral("Охрана"));
    QVERIFY(stores[2]->applyGroups(model->keyGroups));
    QVERIFY(stores[5]->addKey(keyC, 3));
    for (int round = 0; round < 2; ++round) {
        QVERIFY(model->save());
        KeyHolders holders;
        QCOMPARE(KeyHolderFile::load(KeyHolderFile::filePath(), &holders), KeyHolderFile::Load::Loaded);
        QCOMPARE(holders.names.value(keyB), QStringLiteral("Петров П."));
        Texts groups;
        QCOMPARE(KeyGroupsFile::load(&groups), KeyFileLoad::Loaded);
        QCOMPARE(groups, model->keyGroups);
        DataKeys two(2);
        DataKeys five(5);
        QVERIFY(two.loadProgram());
        QVERIFY(five.loadProgram());
        QCOMPARE(two.keyLevels(), (QMap<QByteArray, quint8>{{keyA, 4}, {keyB, 4}}));
        QCOMPARE(five.keyLevels(), (QMap<QByteArray, quint8>{{keyC, 3}}));
    }
}

void TestKeyHolders::unreadableFilesAreNotReplaced()
{
    // A keys.csv and a groups.bin that are there but cannot be read: reported, and no save replaces
    // them until a load reads them.
    QVERIFY(QDir().mkpath(KeyHolderFile::filePath()));
    QVERIFY(writeFile(KeyGroupsFile::filePath(), "not a compressed stream"));
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(loadErrorText.arg(KeyHolderFile::filePath())));
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(loadErrorText.arg(KeyGroupsFile::filePath())));
    openModel();
    QVERIFY(model->holderNames.isEmpty());
    model->holderNames.insert(keyA, QStringLiteral("Новый"));
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(saveErrorText.arg(KeyHolderFile::filePath())));
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(saveErrorText.arg(KeyGroupsFile::filePath())));
    QVERIFY(!model->save());
    QVERIFY(QFileInfo(KeyHolderFile::filePath()).isDir());
    QCOMPARE(JournalFixtures::readFile(KeyGroupsFile::filePath()), QByteArray("not a compressed stream"));

    // Once the files read, the saves go through.
    QVERIFY(QDir(KeyHolderFile::filePath()).removeRecursively());
    QVERIFY(writeFile(KeyHolderFile::filePath(), keyA + ",\"Старый\"\n"));
    QVERIFY(KeyGroupsFile::save({}));
    model->load();
    QCOMPARE(model->holderNames.value(keyA), QStringLiteral("Старый"));
    QVERIFY(model->save());
}

void TestKeyHolders::failedSaveDeletesNoPhotograph()
{
    QVERIFY(writeFile(KeyHolderFile::filePath(), keyA + ",\"Иванов\"\n" + keyB + ",\"Петров\"\n"));
    QVERIFY(touch(photo(keyA)));
    openModel();
    model->removeKeys({keyA});
    // The holders' file cannot be written (a folder stands in the way of its temporary file's rename).
    QVERIFY(QFile::remove(KeyHolderFile::filePath()));
    QVERIFY(QDir().mkpath(KeyHolderFile::filePath()));
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(saveErrorText.arg(KeyHolderFile::filePath())));
    QVERIFY(!model->save());
    QVERIFY(QFile::exists(photo(keyA)));
    QCOMPARE(model->photosToDelete(), QSet<QByteArray>({keyA}));
    QCOMPARE(model->holderNames, Texts({{keyB, "Петров"}}));
}

void TestKeyHolders::removalDeletesPhotographsAtTheSave()
{
    QVERIFY(writeFile(KeyHolderFile::filePath(),
                      keyA + ",\"Иванов\",\"прим\",\"Отдел\",\"Должность\",\"17\"\n" + keyB +
                          ",\"Петров\"\n" + keyC + ",\"Сидоров\"\n../x,\"Чужой\"\n"));
    for (const QByteArray &code : {keyA, keyB, keyC})
        QVERIFY(touch(photo(code)));
    // What "../x" would name if it were taken as a file name.
    const QString outside = dir->filePath(QStringLiteral("Base/x.jpg"));
    QVERIFY(touch(outside));
    stores[2]->addKey(keyA, 1);
    stores[5]->addKey(keyB, 2);
    openModel();

    // Removed: everything the list keeps of the keys goes, the pictures stay until the save.
    model->removeKeys({keyA, keyB, unusable});
    QVERIFY(!model->holderNames.contains(keyA));
    QVERIFY(!model->notes.contains(keyA));
    QVERIFY(!model->personnelNumbers.contains(keyA));
    QVERIFY(!stores[2]->keyLevels().contains(keyA));
    QVERIFY(!stores[5]->keyLevels().contains(keyB));
    QVERIFY(QFile::exists(photo(keyA)));
    // The removed key's number no longer counts as taken.
    QVERIFY(model->setData(model->index(model->rowOf(keyC), BmKEY::PersonnelColumn), QStringLiteral("17")));

    // A load takes the removal back, pictures and all.
    model->load();
    QVERIFY(model->holderNames.contains(keyB));
    QVERIFY(model->photosToDelete().isEmpty());
    model->removeKeys({keyA, keyB, unusable});
    QVERIFY(model->save());
    QVERIFY(!QFile::exists(photo(keyA)));
    QVERIFY(!QFile::exists(photo(keyB)));
    QVERIFY(QFile::exists(photo(keyC)));
    QVERIFY(QFile::exists(outside));
    QVERIFY(model->photosToDelete().isEmpty());
}

void TestKeyHolders::unusableCodeReachesNoController()
{
    QVERIFY(writeFile(KeyHolderFile::filePath(), "../x,\"Чужой\"\n"));
    QVERIFY(stores[2]->setGroup(QStringLiteral("Охрана"), 4, 0, {}, {}));
    openModel();
    const int row = model->rowOf(unusable);
    QVERIFY(row >= 0);
    QTest::ignoreMessage(QtInfoMsg, "Неверный код ключа.");
    QVERIFY(!model->setData(model->index(row, BmKEY::FirstControllerColumn), QStringLiteral("3")));
    QTest::ignoreMessage(QtInfoMsg, "Неверный код ключа.");
    QVERIFY(!model->setData(model->index(row, BmKEY::GroupColumn), QStringLiteral("Охрана")));
    QVERIFY(stores[2]->keyLevels().isEmpty());
    QVERIFY(BmKEY::photoFile(unusable).isEmpty());
    // The key store refuses such a code whoever asks.
    QVERIFY(!stores[2]->addKey(unusable, 1));
    QVERIFY(!stores[2]->setKey(unusable, 1, 0, false, false, {}, {}));
    QVERIFY(!stores[2]->applyGroup(unusable, QStringLiteral("Охрана")));
    QVERIFY(stores[2]->keyLevels().isEmpty());
    // Its row and line stay.
    QVERIFY(model->save());
    QCOMPARE(JournalFixtures::readFile(KeyHolderFile::filePath()),
             QByteArray("../x,\"Чужой\",\"\",\"\",\"\",\"\"\n"));
}

QTEST_GUILESS_MAIN(TestKeyHolders)
#include "tst_keyholders.moc"
