#include "AppPaths.h"
#include "BinData.h"
#include "ConsoleNotes.h"
#include "TestConsole.h"
#include "VadazNotes.h"
#include "VadazState.h"

#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A console as the notes see it: its number, its partitions and its signals.
class NotesConsole : public TestConsole
{
public:
    explicit NotesConsole(quint16 number) : TestConsole(number)
    {
        partName = {{1, QStringLiteral("Вход")},
                    {3, QStringLiteral("Склад")},
                    {7, QStringLiteral("Офис")},
                    {300, QStringLiteral("Гараж")}};
    }
};

// The payload a notes file must carry, written out byte by byte: the format number 12, the entry
// count, then each partition (16 bits) and its text (byte length, then UTF-16), all big-endian.
QByteArray expectedPayload(const QList<std::pair<quint16, QString>> &notes)
{
    QByteArray bytes;
    const auto put = [&bytes](quint32 value, int size) {
        for (int i = size - 1; i >= 0; --i)
            bytes.append(char((value >> (8 * i)) & 0xFF));
    };
    put(12, 1);
    put(quint32(notes.size()), 4);
    for (const auto &[partition, text] : notes) {
        put(partition, 2);
        put(quint32(text.size() * 2), 4);
        for (const QChar c : text)
            put(c.unicode(), 2);
    }
    return bytes;
}

QByteArray filePayload(const QString &path)
{
    QByteArray payload;
    qint64 stamp = 0;
    if (bindata::loadBinFile(path, bindata::NotesFile, payload, stamp) <= 0)
        return "not loaded";
    return payload;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("missing");
}

} // namespace

class TestNotes : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { bindata::registerFileVersions(); }
    void init();
    void paths_data();
    void paths();
    void saveAndLoadBack();
    void unknownPartitionChangesNothing();
    void failedSaveChangesNothing();
    void foreignFilesLeaveNoNotes_data();
    void foreignFilesLeaveNoNotes();
    void copyWrittenOnlyWhenChanged();

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString noteDir() const { return dir->filePath(QStringLiteral("Base/Note")); }
};

void TestNotes::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    AppPaths::setDataDir(dir->path());
    QVERIFY(QDir().mkpath(noteDir()));
}

void TestNotes::paths_data()
{
    QTest::addColumn<quint16>("console");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("0") << quint16(0) << QStringLiteral("Note000.bin");
    QTest::newRow("5") << quint16(5) << QStringLiteral("Note005.bin");
    QTest::newRow("42") << quint16(42) << QStringLiteral("Note042.bin");
    QTest::newRow("200") << quint16(200) << QStringLiteral("Note200.bin");
    QTest::newRow("261") << quint16(261) << QStringLiteral("Note261.bin");
    QTest::newRow("1234") << quint16(1234) << QStringLiteral("Note1234.bin");
    QTest::newRow("65535") << quint16(65535) << QStringLiteral("Note65535.bin");
}

void TestNotes::paths()
{
    QFETCH(quint16, console);
    QFETCH(QString, fileName);
    QCOMPARE(notePath(NotesConsole(console)), noteDir() + QLatin1Char('/') + fileName);
}

void TestNotes::saveAndLoadBack()
{
    NotesConsole console(200);
    VadazNotes notes;
    QSignalSpy parts(&console, &VadazState::signalUpdatePart);
    const QString path = notePath(console);
    const QString office =
        QStringLiteral("Ключи у охраны\n--------------------\n10:00:00, 01.02.2024\nПетров");

    // Saved out of order; the file keeps ascending partition order.
    QVERIFY(saveNotes(console, notes, 300, QStringLiteral("Гараж закрыт")));
    QVERIFY(saveNotes(console, notes, 7, office));
    QVERIFY(saveNotes(console, notes, 1, QStringLiteral("first")));
    QVERIFY(saveNotes(console, notes, 1, QStringLiteral("replaced")));
    QCOMPARE(filePayload(path),
             expectedPayload(
                 {{1, QStringLiteral("replaced")}, {7, office}, {300, QStringLiteral("Гараж закрыт")}}));

    // An empty text removes the note.
    QVERIFY(saveNotes(console, notes, 300, QString()));
    const QByteArray twoNotes = expectedPayload({{1, QStringLiteral("replaced")}, {7, office}});
    QCOMPARE(filePayload(path), twoNotes);

    // Removing a note that is not there rewrites the same notes and still announces the partition.
    QVERIFY(saveNotes(console, notes, 3, QString()));
    QCOMPARE(filePayload(path), twoNotes);

    // Announced through the console's event loop, in order.
    QTRY_COMPARE(parts.size(), 6);
    const QList<quint16> announced{300, 7, 1, 1, 300, 3};
    for (int i = 0; i < parts.size(); ++i) {
        QCOMPARE(parts.at(i).at(0).value<ushort>(), ushort(200));
        QCOMPARE(parts.at(i).at(1).value<ushort>(), announced.at(i));
    }

    // The next start reads back what the map held.
    VadazNotes loaded;
    QVERIFY(loaded.load(path));
    QCOMPARE(loaded.notes(), notes.notes());
    QCOMPARE(loaded.notes(), (QMap<quint16, QString>{{1, QStringLiteral("replaced")}, {7, office}}));

    // Removing the last note leaves an empty map in the file.
    QVERIFY(saveNotes(console, notes, 1, QString()));
    QVERIFY(saveNotes(console, notes, 7, QString()));
    QCOMPARE(filePayload(path), expectedPayload({}));
    QVERIFY(loaded.load(path));
    QVERIFY(loaded.notes().isEmpty());
}

void TestNotes::unknownPartitionChangesNothing()
{
    NotesConsole console(5);
    VadazNotes notes;
    QSignalSpy parts(&console, &VadazState::signalUpdatePart);
    QVERIFY(!saveNotes(console, notes, 2, QStringLiteral("no such partition")));
    QVERIFY(!QFile::exists(notePath(console)));
    QVERIFY(notes.notes().isEmpty());

    QVERIFY(saveNotes(console, notes, 3, QStringLiteral("kept")));
    const QByteArray before = fileBytes(notePath(console));
    QVERIFY(!saveNotes(console, notes, 9999, QString()));
    QCOMPARE(fileBytes(notePath(console)), before);
    QCOMPARE(notes.notes(), (QMap<quint16, QString>{{3, QStringLiteral("kept")}}));
    QTRY_COMPARE(parts.size(), 1);
}

void TestNotes::failedSaveChangesNothing()
{
    NotesConsole console(5);
    VadazNotes notes;
    QVERIFY(saveNotes(console, notes, 1, QStringLiteral("stored")));
    const QString path = notePath(console);
    const QByteArray before = fileBytes(path);

    // The notes folder is gone for a moment: the save fails, and nothing changes or is announced.
    const QString away = noteDir() + QStringLiteral(".away");
    QVERIFY(QDir().rename(noteDir(), away));
    QSignalSpy parts(&console, &VadazState::signalUpdatePart);
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression(QStringLiteral("^\\[bindata::saveBinFile\\] .*Note005")));
    QVERIFY(!saveNotes(console, notes, 3, QStringLiteral("lost")));
    QCOMPARE(notes.notes(), (QMap<quint16, QString>{{1, QStringLiteral("stored")}}));
    QCOMPARE(parts.size(), 0);
    QVERIFY(QDir().rename(away, noteDir()));
    QCOMPARE(fileBytes(path), before);

    // The next change writes the whole map again, without the note that was never stored.
    QVERIFY(saveNotes(console, notes, 7, QStringLiteral("next")));
    QCOMPARE(filePayload(path),
             expectedPayload({{1, QStringLiteral("stored")}, {7, QStringLiteral("next")}}));
}

void TestNotes::foreignFilesLeaveNoNotes_data()
{
    QTest::addColumn<QByteArray>("image"); // the whole file; empty for a missing file
    QTest::addColumn<QString>("logged");   // the container's message, if any

    QByteArray good;
    {
        QDataStream out(&good, QIODevice::WriteOnly);
        bindata::startPayload(out);
        out << QMap<quint16, QString>{{1, QStringLiteral("a")}, {2, QStringLiteral("b")}};
    }
    QByteArray otherFormat = good;
    otherFormat[0] = 11;
    const QByteArray cut = good.left(good.size() - 3);

    QTest::newRow("missing") << QByteArray() << QString();
    QTest::newRow("not a data file") << QByteArray("plain text, no container")
                                     << QStringLiteral("Неверный файл");
    QTest::newRow("other file type") << bindata::encodeBinFile(bindata::ConsoleStateFile, good)
                                     << QStringLiteral("Неверный тип файла");
    QTest::newRow("other payload format")
        << bindata::encodeBinFile(bindata::NotesFile, otherFormat) << QString();
    QTest::newRow("map cut short") << bindata::encodeBinFile(bindata::NotesFile, cut) << QString();
}

void TestNotes::foreignFilesLeaveNoNotes()
{
    QFETCH(QByteArray, image);
    QFETCH(QString, logged);
    const QString path = notePath(NotesConsole(5));
    if (!image.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(image), image.size());
    }
    if (!logged.isEmpty())
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QRegularExpression::escape(logged)));

    // Whatever was in the map before, a file that does not read whole leaves no notes.
    VadazNotes notes;
    NotesConsole console(5);
    if (image.isEmpty()) {
        QVERIFY(saveNotes(console, notes, 1, QStringLiteral("x")));
        QVERIFY(QFile::remove(path));
    } else {
        const QString other = dir->filePath(QStringLiteral("other.bin"));
        QVERIFY(bindata::saveBinFile(other, bindata::NotesFile, expectedPayload({{1, QStringLiteral("x")}})) >
                0);
        QVERIFY(notes.load(other));
        QCOMPARE(notes.notes().size(), 1);
    }
    QVERIFY(!notes.load(path));
    QVERIFY(notes.notes().isEmpty());
}

// A copy's notes come again at every login, mostly as they were: the file is written only when they
// changed, or when it is missing.
void TestNotes::copyWrittenOnlyWhenChanged()
{
    const QString path = noteDir() + QStringLiteral("/Note001-005.bin");
    const QMap<quint16, QString> notes{{1, QStringLiteral("Склад закрыт")}, {7, QStringLiteral("Офис")}};
    const QDateTime past = QDateTime::currentDateTimeUtc().addDays(-1);
    const auto lastWritten = [&path] { return QFileInfo(path).lastModified().toUTC(); };
    const auto markOld = [&path, &past] {
        QFile file(path);
        return file.open(QIODevice::ReadWrite) && file.setFileTime(past, QFileDevice::FileModificationTime);
    };
    VadazNotes copy;
    QVERIFY(copy.replace(path, notes));
    QVERIFY(markOld());
    QVERIFY(copy.replace(path, notes));
    QCOMPARE(lastWritten(), past);
    // Read back by another start: the same.
    VadazNotes loaded;
    QVERIFY(loaded.load(path));
    QVERIFY(loaded.replace(path, notes));
    QCOMPARE(lastWritten(), past);
    // Changed, or gone: written.
    QMap<quint16, QString> changed = notes;
    changed.insert(2, QStringLiteral("Гараж"));
    QVERIFY(loaded.replace(path, changed));
    QVERIFY(lastWritten() > past);
    VadazNotes again;
    QVERIFY(again.load(path));
    QCOMPARE(again.notes(), changed);
    QVERIFY(QFile::remove(path));
    QVERIFY(again.replace(path, changed));
    QVERIFY(QFile::exists(path));
}

QTEST_GUILESS_MAIN(TestNotes)
#include "tst_notes.moc"
