// The operator client's server list: its file "Base/CConfig.bin" against a file written by hand, a
// round trip, files that cannot be read (kept, never overwritten until the list changes, then kept
// aside), the owner-only file; adding and removing servers; the server table's rows, headers and
// edits; and the two password forms of the client.

#include "AppPaths.h"
#include "BinData.h"
#include "BmCServer.h"
#include "ClientPasswords.h"
#include "ServerList.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Returns the raw 20 bytes, not hex text. The expected digests are computed here independently of
// the client's own password functions.
QByteArray sha1(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
}

// Three servers, one without a password, one on the highest port, a Cyrillic description.
ServerList sampleList()
{
    // The values are chosen for the edges of the file format: index 200 and ports 54321 and 65534
    // do not fit the signed types used in the file, server 200 has a null description, and server
    // 2 has no password entry. Server 200 does have an entry, for the empty password, which is not
    // the same as having none.
    ServerList list;
    list.names() = {{1, QStringLiteral("Пост охраны")}, {2, QStringLiteral("Склад")}, {200, QString()}};
    list.hosts() = {{1, QStringLiteral("127.0.0.1")},
                    {2, QStringLiteral("guard.example")},
                    {200, QStringLiteral("10.0.0.200")}};
    list.ports() = {{1, 54321}, {2, 65534}, {200, 1001}};
    list.passwords() = {{1, sha1("первый")}, {200, sha1("")}};
    list.setAutoLoginPassword(QStringLiteral("оператор"));
    return list;
}

// The same list's payload, written field by field as the file layout says.
QByteArray handWrittenPayload()
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The stream version fixes how strings and byte arrays are encoded; without it the bytes could
    // change with the Qt release used for the build.
    out.setVersion(QDataStream::Qt_4_6);
    // The first byte is the format number. unreadableFiles_data() overwrites exactly this byte to
    // get a file of another format.
    out << qint8(12);
    // Each map is written as a 32-bit count followed by its pairs. Indexes are stored as signed
    // bytes, so 200 becomes 200 - 256 = -56, yet the order is that of the unsigned values, with
    // 200 last.
    out << qint32(3) << qint8(1) << QStringLiteral("Пост охраны") << qint8(2) << QStringLiteral("Склад")
        << qint8(-56) << QString();
    out << qint32(3) << qint8(1) << QStringLiteral("127.0.0.1") << qint8(2) << QStringLiteral("guard.example")
        << qint8(-56) << QStringLiteral("10.0.0.200");
    // Ports are stored as signed 16-bit numbers: 54321 - 65536 is -11215, and 65534 - 65536 is -2.
    // Reading them back must restore the unsigned values.
    out << qint32(3) << qint8(1) << qint16(-11215) << qint8(2) << qint16(-2) << qint8(-56) << qint16(1001);
    // The count is 2, not 3, because server 2 has no password entry.
    out << qint32(2) << qint8(1) << sha1(QStringLiteral("первый").toUtf8()) << qint8(-56) << sha1("");
    // The auto-login digest ends the payload without a count or an index. As a byte array it takes
    // 4 bytes of length and 20 of content, 24 in all.
    out << sha1(QStringLiteral("оператор").toUtf8());
    return bytes;
}

// Counts a short write as a failure. The folder must already exist, since QFile does not create
// it.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// An absent file and an empty one both give an empty result, so callers compare with content that
// is not empty or check the existence separately.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The tests share one folder and one file path, and init() clears both files before every test
// function and every data row. No test may therefore rely on a file that another one left.
class TestServerList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void payloadByteExact();
    void roundTrip();
    void ownerOnlyFile();
    void missingFile();
    void unreadableFiles_data();
    void unreadableFiles();
    void damagedFileKeptUntilChanged();
    void addTakesTheSmallestFreeIndex();
    void addStopsAt254();
    void removeDropsEveryEntry();
    void tableRows();
    void portEdits_data();
    void portEdits();
    void otherEdits();
    void settingsPassword_data();
    void settingsPassword();
    void operatorDigest();

private:
    // Written out here and compared with ServerList::defaultPath() in initTestCase(), so a moved
    // default location is noticed before the other tests run.
    QString path() const { return dir.filePath(QStringLiteral("Base/CConfig.bin")); }

    QTemporaryDir dir;
};

void TestServerList::initTestCase()
{
    // Registered first, ahead of every save, load or encoding of a container in this class.
    bindata::registerFileVersions();
    QVERIFY(dir.isValid());
    AppPaths::setDataDir(dir.path());
    QCOMPARE(ServerList::defaultPath(), path());
}

void TestServerList::init()
{
    // The results are ignored on purpose: removing a file that is absent returns false, and that
    // is the usual case here.
    QFile::remove(path());
    QFile::remove(path() + QStringLiteral(".bad"));
}

void TestServerList::payloadByteExact()
{
    // Comparing with bytes that were not produced by ServerList catches a change made to writing
    // and reading alike, which a round trip alone would let through.
    QCOMPARE(sampleList().payload(), handWrittenPayload());

    // The file is the container of type 139 around that payload.
    ServerList list = sampleList();
    QVERIFY(list.save(path()));
    QByteArray payload;
    qint64 stamp = 0;
    // A positive result means success, and the call then fills in the payload and the time stamp.
    QVERIFY(bindata::loadBinFile(path(), bindata::ServerListFile, payload, stamp) > 0);
    QCOMPARE(payload, handWrittenPayload());
    // The third byte, 0x8b, is 139, the type of the container. The fixed bytes keep the file
    // header from changing unnoticed.
    const QByteArray head = readFile(path()).left(4);
    QCOMPARE(head, QByteArray::fromHex("a8d58b01"));
    // The stamp is in milliseconds since 1970. A minute of tolerance allows for a slow machine and
    // still catches a stamp in seconds or in local time.
    QVERIFY(qAbs(stamp - QDateTime::currentMSecsSinceEpoch()) < 60000);
}

void TestServerList::roundTrip()
{
    // The file is built from the handwritten payload and not by save(), so the reading is tested
    // without relying on the writing.
    QVERIFY(bindata::saveBinFile(path(), bindata::ServerListFile, handWrittenPayload()) > 0);
    ServerList read;
    QCOMPARE(read.load(path()), ServerList::Load::Loaded);
    const ServerList sample = sampleList();
    QCOMPARE(read.names(), sample.names());
    // The maps are compared one by one, which shows on failure which of them was misread. Index
    // 200 and the ports above 32767 check that the signed values were turned back.
    QCOMPARE(read.hosts(), sample.hosts());
    QCOMPARE(read.ports(), sample.ports());
    QCOMPARE(read.passwords(), sample.passwords());
    QCOMPARE(read.autoLoginDigest(), sample.autoLoginDigest());
    QVERIFY(!read.isUnreadable());

    // Saved again, read again: the same bytes.
    QVERIFY(read.save(path()));
    ServerList again;
    QCOMPARE(again.load(path()), ServerList::Load::Loaded);
    QCOMPARE(again.payload(), handWrittenPayload());
}

void TestServerList::ownerOnlyFile()
{
    // A file left readable by everybody becomes its owner's alone at the next save.
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("Base"))));
    QVERIFY(writeFile(path(), "old"));
    QVERIFY(QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                              QFile::ReadOther));
    ServerList list = sampleList();
    QVERIFY(list.save(path()));
    // Qt reports the rights of the current user next to those of the owner. The test runs as the
    // owner, so both pairs are expected; a group or other bit would make the values differ.
    QCOMPARE(QFile::permissions(path()),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    // The same result is required when there is no file to replace, so the rights cannot come from
    // an earlier file.
    QFile::remove(path());
    QVERIFY(list.save(path()));
    QCOMPARE(QFile::permissions(path()),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
}

void TestServerList::missingFile()
{
    // Starting from a filled list shows that load() empties it even when there is nothing to read.
    ServerList list = sampleList();
    QCOMPARE(list.load(path()), ServerList::Load::Missing);
    QVERIFY(list.hosts().isEmpty() && list.names().isEmpty() && list.autoLoginDigest().isEmpty());
    // A missing file is the normal first start and not damage, so the list may be saved at once.
    // After damage, save() refuses until the list changes.
    QVERIFY(!list.isUnreadable());
    QVERIFY(list.save(path()));
}

void TestServerList::unreadableFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    // The container around this payload is intact and only the format byte inside is wrong, 11
    // instead of 12. The check must therefore come from the list's own reading.
    QByteArray format11 = handWrittenPayload();
    format11[0] = 11;
    QTest::newRow("format 11") << bindata::encodeBinFile(bindata::ServerListFile, format11);
    // Every map but the passwords and the digest.
    const QByteArray payload = handWrittenPayload();
    // The last 30 bytes are the 24 of the auto-login digest and 6 more from the password entry of
    // server 200, so the data ends in the middle of a map.
    QTest::newRow("short payload") << bindata::encodeBinFile(bindata::ServerListFile,
                                                             payload.left(payload.size() - 30));
    // Exactly the 24 bytes of the digest are cut off. All four maps are complete, and the file
    // must still be refused.
    QTest::newRow("no auto-login digest")
        << bindata::encodeBinFile(bindata::ServerListFile, payload.left(payload.size() - 24));
    // The payload is correct, but the container says that it belongs to another kind of file.
    QTest::newRow("other file type") << bindata::encodeBinFile(bindata::PlanItemsFile, payload);
    // Here the cut is made after the encoding, so the container itself is incomplete, unlike the
    // short payloads above.
    QByteArray torn = bindata::encodeBinFile(bindata::ServerListFile, payload);
    torn.chop(10);
    QTest::newRow("torn body") << torn;
    QTest::newRow("not a data file") << QByteArray("servers");
}

void TestServerList::unreadableFiles()
{
    QFETCH(QByteArray, file);
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("Base"))));
    QVERIFY(writeFile(path(), file));
    // The list is filled first, so the checks below prove that a failed load leaves none of the
    // old entries and none of those read before the error.
    ServerList list = sampleList();
    // The pattern matches any message that is not empty. An expected message that never arrives
    // fails the test, so this line also demands that the damage is reported as critical.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral(".")));
    QCOMPARE(list.load(path()), ServerList::Load::Damaged);
    QVERIFY(list.hosts().isEmpty() && list.names().isEmpty() && list.ports().isEmpty());
    QVERIFY(list.passwords().isEmpty() && list.autoLoginDigest().isEmpty());
    QVERIFY(list.isUnreadable());
}

void TestServerList::damagedFileKeptUntilChanged()
{
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("Base"))));
    // Plain text instead of a container, kept in a variable so that the file and its ".bad" copy
    // can be compared with it byte for byte.
    const QByteArray damaged = "damaged list";
    QVERIFY(writeFile(path(), damaged));
    ServerList list;
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral(".")));
    QCOMPARE(list.load(path()), ServerList::Load::Damaged);

    // Unchanged, the empty list replaces nothing.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("CConfig.bin")));
    // Writing the empty list now would destroy the only copy of the operator's servers. The save
    // is refused with a warning, and the file is neither changed nor moved.
    QVERIFY(!list.save(path()));
    QCOMPARE(readFile(path()), damaged);
    QVERIFY(!QFile::exists(path() + QStringLiteral(".bad")));

    // The operator's first change: the next save keeps the damaged file aside.
    QCOMPARE(list.add(), quint8(1));
    QVERIFY(!list.isUnreadable());
    QVERIFY(list.save(path()));
    QCOMPARE(readFile(path() + QStringLiteral(".bad")), damaged);
    ServerList read;
    // The new file holds just the added server, and nothing was taken over from the damaged one.
    QCOMPARE(read.load(path()), ServerList::Load::Loaded);
    QCOMPARE(read.hosts(), (QMap<quint8, QString>{{1, QStringLiteral("127.0.0.1")}}));
    // Later saves leave the kept file alone.
    QVERIFY(read.save(path()));
    QCOMPARE(readFile(path() + QStringLiteral(".bad")), damaged);

    // A table edit and the auto-login field are changes too.
    QVERIFY(writeFile(path(), damaged));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral(".")));
    QCOMPARE(read.load(path()), ServerList::Load::Damaged);
    // The digest was empty before and stays empty, yet the call counts as a change and allows the
    // save. What matters is that the operator acted, not that a value differs.
    read.setAutoLoginPassword(QString());
    QVERIFY(read.save(path()));
    ServerList empty;
    // A list without servers is a valid file and loads as such, so an empty result alone does not
    // mean damage.
    QCOMPARE(empty.load(path()), ServerList::Load::Loaded);
    QVERIFY(empty.hosts().isEmpty());
}

void TestServerList::addTakesTheSmallestFreeIndex()
{
    ServerList list;
    // A new server gets a usable default entry: a description ending in its index, the local
    // address and port 54321. It gets no password entry at all.
    QCOMPARE(list.add(), quint8(1));
    QCOMPARE(list.names().value(1), QStringLiteral("Сервер1"));
    QCOMPARE(list.hosts().value(1), QStringLiteral("127.0.0.1"));
    QCOMPARE(list.ports().value(1), quint16(54321));
    QVERIFY(!list.passwords().contains(1));

    // Only the hosts are replaced, so index 2 is taken there but still free in the names and
    // ports. The expected answer 3 shows that the hosts decide which index is free.
    list.hosts() = {{1, QStringLiteral("a")}, {2, QStringLiteral("b")}, {4, QStringLiteral("d")}};
    QCOMPARE(list.add(), quint8(3));
    QCOMPARE(list.names().value(3), QStringLiteral("Сервер3"));
    QCOMPARE(list.hosts().keys(), (QList<quint8>{1, 2, 3, 4}));
}

void TestServerList::addStopsAt254()
{
    ServerList list;
    for (int i = 1; i <= 253; ++i)
        QCOMPARE(list.add(), quint8(i));
    // 254 is the last index that is handed out.
    QCOMPARE(list.add(), quint8(254));
    QCOMPARE(list.hosts().size(), 254);
    // 0 is never a server index here and reports that the list is full. The size check after it
    // shows that the failed call left no partial entry.
    QCOMPARE(list.add(), quint8(0));
    QCOMPARE(list.hosts().size(), 254);
    QVERIFY(!list.hosts().contains(255));
}

void TestServerList::removeDropsEveryEntry()
{
    ServerList list = sampleList();
    QVERIFY(list.remove(1));
    QVERIFY(!list.names().contains(1) && !list.hosts().contains(1) && !list.ports().contains(1));
    QVERIFY(!list.passwords().contains(1));
    // The second call finds nothing to remove and says so by returning false.
    QVERIFY(!list.remove(1));
    // The other servers keep their indexes; 200 does not move up to fill the gap.
    QCOMPARE(list.hosts().keys(), (QList<quint8>{2, 200}));
}

void TestServerList::tableRows()
{
    // The model is given the address of the list, so the list is declared first and is destroyed
    // after the model.
    ServerList list;
    BmCServer model;
    model.setServerList(&list);
    model.update();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), 5);
    list.add();
    // The list is changed directly, and update() is then called so that the model shows the new
    // server.
    model.update();
    QCOMPARE(model.rowCount(), 1);
    QStringList row;
    for (int column = 0; column < 5; ++column)
        row << model.data(model.index(0, column)).toString();
    // The first column is the server's index, 1, and not the row number, 0. The password column
    // shows stars although this server has no password, so the table does not reveal whether one
    // is set.
    QCOMPARE(row, (QStringList{QStringLiteral("1"), QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"),
                               QStringLiteral("54321"), QStringLiteral("***")}));
    // The editor starts empty: neither the stars nor the digest may be offered as text, or they
    // could be stored as a new password.
    QCOMPARE(model.data(model.index(0, 4), Qt::EditRole).toString(), QString());
    QCOMPARE(model.data(model.index(0, 2), Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    QVERIFY(!model.data(model.index(0, 1), Qt::ToolTipRole).isValid());

    QStringList headers;
    for (int section = 0; section < 5; ++section)
        headers << model.headerData(section, Qt::Horizontal).toString();
    QCOMPARE(headers, (QStringList{QStringLiteral("№"), QStringLiteral("Описание сервера"),
                                   QStringLiteral("Адрес сервера"), QStringLiteral("Порт"),
                                   QStringLiteral("Пароль")}));
    // A section beyond the last column gives no title.
    QVERIFY(model.headerData(5, Qt::Horizontal).toString().isNull());
    QVERIFY(!model.headerData(0, Qt::Vertical).isValid());

    // The index ties together a server's entries in all the maps, so it cannot be edited in the
    // table.
    QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemIsEditable));
    for (int column = 1; column < 5; ++column)
        QVERIFY(model.flags(model.index(0, column)) & Qt::ItemIsEditable);
}

void TestServerList::portEdits_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<quint16>("port");
    // Accepted ports run from 1001 to 65534. The rows sit on both sides of each limit, and a
    // refused value leaves the default 54321 in place.
    QTest::newRow("1000") << QVariant(QStringLiteral("1000")) << false << quint16(54321);
    QTest::newRow("1001") << QVariant(QStringLiteral("1001")) << true << quint16(1001);
    // The value comes as a number here and as text in the other rows; both kinds are accepted.
    QTest::newRow("65534") << QVariant(65534) << true << quint16(65534);
    QTest::newRow("65535") << QVariant(QStringLiteral("65535")) << false << quint16(54321);
    // Not narrowed to 4464 (70000 - 65536).
    QTest::newRow("70000") << QVariant(QStringLiteral("70000")) << false << quint16(54321);
    QTest::newRow("text") << QVariant(QStringLiteral("порт")) << false << quint16(54321);
    // Narrowed to 16 bits, -2000 would become 65536 - 2000 = 63536, a port inside the accepted
    // range. The check must look at the full value.
    QTest::newRow("negative") << QVariant(QStringLiteral("-2000")) << false << quint16(54321);
}

void TestServerList::portEdits()
{
    QFETCH(QVariant, value);
    QFETCH(bool, taken);
    QFETCH(quint16, port);
    ServerList list;
    list.add();
    BmCServer model;
    model.setServerList(&list);
    model.update();
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // The return value, the stored port, the signal and the shown text have to agree. A refused
    // edit reports false and sends no dataChanged, so views are not told of a change that did not
    // happen.
    QCOMPARE(model.setData(model.index(0, 3), value), taken);
    QCOMPARE(list.ports().value(1), port);
    QCOMPARE(changed.size(), taken ? 1 : 0);
    QCOMPARE(model.data(model.index(0, 3)).toString(), QString::number(port));
}

void TestServerList::otherEdits()
{
    ServerList list;
    list.add();
    BmCServer model;
    model.setServerList(&list);
    model.update();
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QVERIFY(model.setData(model.index(0, 1), QStringLiteral("Пост 2")));
    QVERIFY(model.setData(model.index(0, 2), QStringLiteral("guard.example")));
    // The typed password goes into the list as the digest of its UTF-8 bytes, and the cell goes on
    // showing the stars.
    QVERIFY(model.setData(model.index(0, 4), QStringLiteral("секрет")));
    QCOMPARE(list.names().value(1), QStringLiteral("Пост 2"));
    QCOMPARE(list.hosts().value(1), QStringLiteral("guard.example"));
    QCOMPARE(list.passwords().value(1), sha1(QStringLiteral("секрет").toUtf8()));
    QCOMPARE(model.data(model.index(0, 4)).toString(), QStringLiteral("***"));
    // An empty password is the digest of the empty text, not "no password".
    QVERIFY(model.setData(model.index(0, 4), QString()));
    QCOMPARE(list.passwords().value(1), sha1(""));
    // Three edits above and the empty password make four signals, one for each accepted edit.
    QCOMPARE(changed.size(), 4);

    // The index column refuses edits, and so does an editable column when the role is not the edit
    // role. Neither may change the list or add a fifth signal.
    QVERIFY(!model.setData(model.index(0, 0), QStringLiteral("7")));
    QVERIFY(!model.setData(model.index(0, 1), QStringLiteral("x"), Qt::DisplayRole));
    QCOMPARE(list.names().value(1), QStringLiteral("Пост 2"));
    QCOMPARE(changed.size(), 4);

    // The auto-login field: a text sets its digest, an empty one clears it.
    list.setAutoLoginPassword(QStringLiteral("вход"));
    QCOMPARE(list.autoLoginDigest(), sha1(QStringLiteral("вход").toUtf8()));
    list.setAutoLoginPassword(QString());
    QVERIFY(list.autoLoginDigest().isEmpty());
}

void TestServerList::settingsPassword_data()
{
    QTest::addColumn<QString>("set");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("opens");
    QTest::newRow("right") << QStringLiteral("Настройки1") << QStringLiteral("Настройки1") << true;
    QTest::newRow("wrong") << QStringLiteral("Настройки1") << QStringLiteral("Настройки2") << false;
    // The comparison is exact: a different case of the first letter must not open the settings.
    QTest::newRow("different case") << QStringLiteral("Настройки1") << QStringLiteral("настройки1") << false;
    QTest::newRow("empty typed, password set") << QStringLiteral("Настройки1") << QString() << false;
    // Without a password only an empty entry opens the settings. Any typed text is refused,
    // because a stored password never matches when there is none.
    QTest::newRow("no password, empty typed") << QString() << QString() << true;
    QTest::newRow("no password, text typed") << QString() << QStringLiteral("x") << false;
}

void TestServerList::settingsPassword()
{
    QFETCH(QString, set);
    QFETCH(QString, typed);
    QFETCH(bool, opens);
    const QByteArray stored = ClientPasswords::settingsDigest(set);
    if (set.isEmpty()) {
        QVERIFY(stored.isEmpty());
    } else {
        // The digest is stored as Base64 text: 20 bytes make 7 groups of up to 3 bytes with 4
        // characters each, 28 in all.
        QCOMPARE(stored.size(), 28);
        QCOMPARE(stored, sha1(set.toUtf8()).toBase64());
    }
    // The typed text is passed as it is, and opensSettings() compares it with the stored form.
    QCOMPARE(ClientPasswords::opensSettings(typed, stored), opens);
}

void TestServerList::operatorDigest()
{
    // The digest of the empty text is the well-known SHA-1 of no input, as 20 raw bytes.
    // settingsDigest() differs on both points: it gives Base64 text, and nothing at all for an
    // empty password.
    QCOMPARE(ClientPasswords::digest(QString()),
             QByteArray::fromHex("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    QCOMPARE(ClientPasswords::digest(QStringLiteral("пароль")), sha1(QStringLiteral("пароль").toUtf8()));
}

// The table model is tested without a view or a window, so the core application is enough.
QTEST_GUILESS_MAIN(TestServerList)
#include "tst_serverlist.moc"
