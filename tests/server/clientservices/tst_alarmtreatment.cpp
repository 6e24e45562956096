// Alarm treatment and notes over the protocol: who may set an alarm's reason and measures, what every
// client that sees the console is told, the treated marks of a workstation, partition notes, and what
// happens when a file cannot be written or a request names an alarm that does not exist.

#include "ConsoleNotes.h"
#include "ConsoleRequests.h"
#include "JournalFixtures.h"
#include "ServicesRig.h"

#include <QDir>
#include <QTest>

namespace {

// Also the first record number that does not exist: init() appends records 0 to 9, so
// treatedMarks() uses 9 as the last valid one and badAlarmNumbers_data() uses 10 as a bad one.
constexpr int alarmCount = 10;

// A text-table entry announced with 0x0C.
struct TextAdded
{
    quint8 console = 0;
    quint8 table = 0;
    qint64 before = 0;
    qint64 after = 0;
    quint16 index = 0;
    QString text;
};

// The reads follow the order of the fields on the wire, so changing one type or its place shifts
// those behind it. A payload that is too short or has bytes left over gives a default TextAdded,
// whose table 0 and empty text fail the comparisons in the tests.
TextAdded textAdded(const QByteArray &payload)
{
    ClientMessage in(payload);
    TextAdded t;
    in >> t.console >> t.table >> t.before >> t.after >> t.index >> t.text;
    return in.isValid() && in.atEnd() ? t : TextAdded();
}

// A reason or measures change announced with 0x30 or 0x32.
struct Change
{
    quint8 console = 0;
    qint64 before = 0;
    qint64 after = 0;
    // No alarm has the number -1, so a Change that could not be read never passes for a change of
    // alarm 0.
    qint32 record = -1;
    quint16 index = 0;
    quint16 op = 0;
    quint8 priority = 0;
};

Change change(const QByteArray &payload)
{
    ClientMessage in(payload);
    Change c;
    in >> c.console >> c.before >> c.after >> c.record >> c.index >> c.op >> c.priority;
    return in.isValid() && in.atEnd() ? c : Change();
}

// The message goes out as console, record, text, and the caller owns it. The tests wrap it in a
// unique_ptr at once, because one request is often sent by several clients.
ClientMessage *treatment(quint8 command, qint32 record, const QString &text, quint8 console = 200)
{
    auto *message = new ClientMessage(command);
    *message << console << record << text;
    return message;
}

ClientMessage *treated(qint32 record)
{
    auto *message = new ClientMessage(ConsoleRequest::MarkTreated);
    *message << quint8(200) << record;
    return message;
}

ClientMessage *note(quint16 partition, const QString &text)
{
    // The partition is a quint16 where the alarm requests carry a qint32, and the cast keeps the
    // console to one byte; a bare 200 would be an int.
    auto *message = new ClientMessage(ConsoleRequest::WriteNote);
    *message << quint8(200) << partition << text;
    return message;
}

QMap<quint16, QString> notesOf(const QByteArray &payload)
{
    ClientMessage in(payload);
    quint8 console = 0;
    QMap<quint16, QString> notes;
    in >> console >> notes;
    // An empty map is a proper answer here, as after the last note is removed. A broken payload
    // therefore returns a map with partition 0 in it, which differs from an empty map and from the
    // notes the tests write.
    return in.isValid() && in.atEnd() && console == 200 ? notes : QMap<quint16, QString>{{0, QString()}};
}

// Turns a file into a folder of the same name, so that no save can replace it.
bool blockFile(const QString &path)
{
    // mkpath() cannot make a folder where a regular file stands, so the file goes first. The
    // result of the removal is not looked at, since the file may not have been written yet.
    QFile::remove(path);
    return QDir().mkpath(path);
}

} // namespace

// Each test gets its own rig with ten alarms in console B and two clients that are already logged
// in. What should be announced is awaited at viewer, and other has to stay quiet. Operators log in
// within the tests, as the cases depend on who they are and where they sit.
class TestAlarmTreatment : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void reasonsByPriority();
    void measures();
    void changesWithinOneMillisecond();
    void badAlarmNumbers_data();
    void badAlarmNumbers();
    void reasonTextNotStored();
    void treatedMarks();
    void treatedFileNotWritten();
    void notes();
    void noteNotStored();

private:
    // Declared ahead of the clients: members are destroyed in reverse order, so the clients would
    // go before the rig even without cleanup().
    std::unique_ptr<ServicesRig> rig;
    std::unique_ptr<TestClient> viewer; // workstation 3, sees console 200, no operator
    std::unique_ptr<TestClient> other;  // workstation 2, does not see console 200
};

// A failure in here keeps the test function from running, so the tests use rig, viewer and other
// without checking them again. Comparing the result of append() with i makes sure that the record
// numbers in the requests are the ones meant.
void TestAlarmTreatment::init()
{
    rig = std::make_unique<ServicesRig>();
    QVERIFY(rig->start());
    VadazAlarms &alarms = rig->console(ServicesRig::consoleB).alarms;
    for (int i = 0; i < alarmCount; ++i)
        QCOMPARE(alarms.append(JournalFixtures::sampleEvent(i)), i);
    viewer = rig->login(3);
    other = rig->login(2);
    QVERIFY(viewer && other);
}

// The clients go before the rig they are connected to. Expected values such as operator index 1
// and a stamp of 0 before the first change hold because the next init() builds a new rig.
void TestAlarmTreatment::cleanup()
{
    viewer.reset();
    other.reset();
    rig.reset();
}

// One alarm is fought over. Operator a (5) sets the reason, b (3) is refused, a may change it
// again, c (7) takes it over, and after that a is refused as well, since 5 is below 7.
void TestAlarmTreatment::reasonsByPriority()
{
    VadazAlarms &alarms = rig->console(ServicesRig::consoleB).alarms;
    const auto a = rig->login(1, 1); // Иванов, priority 5
    const auto b = rig->login(1, 2); // Петров, priority 3
    const auto c = rig->login(1, 4); // Кузнецов, priority 7
    // The same operator and so the same priority 5, but the text recorded with a reason names the
    // workstation too, so this login does not count as the one that set it.
    const auto aAt130 = rig->login(130, 1);
    QVERIFY(a && b && c && aAt130);

    // The first reason of an alarm: the operator's text and the reason text are new to their tables.
    const std::unique_ptr<ClientMessage> first(
        treatment(ConsoleRequest::SetReason, 4, QStringLiteral("Ложная")));
    a->send(*first);
    // Requester and viewer get the same three messages in the same order: operator text, reason
    // text, change. The change carries indexes, and the texts they stand for have been announced
    // by then.
    for (TestClient *client : {a.get(), viewer.get()}) {
        const TextAdded op = textAdded(client->waitFor(ConsoleRequest::TextAdded));
        QCOMPARE(op.table, quint8(2));
        QCOMPARE(op.index, quint16(1));
        QCOMPARE(op.text, QStringLiteral("Иванов, [АРМ]: АРМ 1"));
        QVERIFY(op.after > op.before);
        const TextAdded reason = textAdded(client->waitFor(ConsoleRequest::TextAdded));
        QCOMPARE(reason.table, quint8(3));
        QCOMPARE(reason.text, QStringLiteral("Ложная"));
        const Change set = change(client->waitFor(ConsoleRequest::ReasonSet));
        QCOMPARE(set.console, quint8(200));
        QCOMPARE(set.before, qint64(0));
        // Slot 1 holds the stamp of the reasons; measures() finds the stamp of the measures in
        // slot 2.
        QCOMPARE(set.after, alarms.timeStampAt(1));
        QCOMPARE(set.record, 4);
        QCOMPARE(set.index, reason.index);
        QCOMPARE(set.op, quint16(1));
        QCOMPARE(set.priority, quint8(5));
    }
    // Here other is still the client of workstation 2. The message declared below takes the same
    // name and hides the member up to the end of the function.
    QVERIFY(ServicesRig::quiet(*other));
    QCOMPARE(alarms.reasonText(4), QStringLiteral("Ложная"));
    QCOMPARE(alarms.reasonOperator(4), QStringLiteral("Иванов, [АРМ]: АРМ 1"));

    // A lower priority, and the same operator at another workstation, are refused.
    const std::unique_ptr<ClientMessage> other(
        treatment(ConsoleRequest::SetReason, 4, QStringLiteral("Другая")));
    // silent() sends the request itself, so no send() comes before it. The viewer is checked
    // separately afterwards, because a refused request must not be announced to the others either.
    QVERIFY(ServicesRig::silent(*b, *other));
    QVERIFY(ServicesRig::silent(*aAt130, *other));
    QVERIFY(ServicesRig::quiet(*viewer));
    QCOMPARE(alarms.reasonText(4), QStringLiteral("Ложная"));

    // The same operator again: no new text, the change still goes out.
    const std::unique_ptr<ClientMessage> again(
        treatment(ConsoleRequest::SetReason, 4, QStringLiteral("Ложная")));
    a->send(*again);
    const Change repeated = change(viewer->waitFor(ConsoleRequest::ReasonSet));
    QCOMPARE(repeated.record, 4);
    QVERIFY(ServicesRig::quiet(*viewer));

    // A higher priority takes over; then the first operator is refused.
    c->send(*other);
    const QByteArray byC = viewer->waitFor(ConsoleRequest::ReasonSet);
    QCOMPARE(change(byC).priority, quint8(7));
    // The stamps form a chain: a change starts from the stamp where the one before it ended. A
    // client can tell from a gap that it has missed something.
    QCOMPARE(change(byC).before, repeated.after);
    QVERIFY(ServicesRig::silent(*a, *again));
    QCOMPARE(alarms.reasonText(4), QStringLiteral("Другая"));
}

void TestAlarmTreatment::measures()
{
    VadazAlarms &alarms = rig->console(ServicesRig::consoleB).alarms;
    const auto b = rig->login(1, 2);
    QVERIFY(b);
    const std::unique_ptr<ClientMessage> set(
        treatment(ConsoleRequest::SetMeasures, 0, QStringLiteral("Выезд")));
    b->send(*set);
    // Again the operator's text comes first, then the text of the measures, here in table 4
    // instead of 3.
    QCOMPARE(textAdded(viewer->waitFor(ConsoleRequest::TextAdded)).table, quint8(2));
    QCOMPARE(textAdded(viewer->waitFor(ConsoleRequest::TextAdded)).table, quint8(4));
    const Change measures = change(viewer->waitFor(ConsoleRequest::MeasuresSet));
    QCOMPARE(measures.after, alarms.timeStampAt(2));
    QCOMPARE(measures.priority, quint8(3));
    QCOMPARE(alarms.measureText(0), QStringLiteral("Выезд"));
    // Reason and measures are entered independently: alarm 0 has measures now and still no reason.
    QVERIFY(!alarms.isReasonEntered(0));

    // Without an operator nothing is recorded.
    const std::unique_ptr<ClientMessage> anonymous(
        treatment(ConsoleRequest::SetMeasures, 1, QStringLiteral("X")));
    // The viewer sees console 200, so the missing operator is what stops the request. It names
    // alarm 1, because alarm 0 already has measures and could not show that nothing was recorded.
    QVERIFY(ServicesRig::silent(*viewer, *anonymous));
    QVERIFY(!alarms.isMeasureEntered(1));
}

void TestAlarmTreatment::changesWithinOneMillisecond()
{
    const auto a = rig->login(1, 1);
    QVERIFY(a);
    // Requests sent back to back are handled faster than the clock moves: every one still moves the stamp.
    for (int i = 0; i < 5; ++i) {
        const std::unique_ptr<ClientMessage> set(
            treatment(ConsoleRequest::SetReason, i, QStringLiteral("Ложная")));
        a->send(*set);
    }
    // A new rig has no reason stamp, so the chain starts at 0. If two requests are handled in the
    // same millisecond T, the second must still get a stamp above T, or its before and after would
    // be equal.
    qint64 last = 0;
    for (int i = 0; i < 5; ++i) {
        const Change set = change(viewer->waitFor(ConsoleRequest::ReasonSet));
        QCOMPARE(set.record, i);
        QCOMPARE(set.before, last);
        QVERIFY(set.after > set.before);
        last = set.after;
    }
    // The stored stamp has to be the one announced last, not the plain clock reading.
    QCOMPARE(rig->console(ServicesRig::consoleB).alarms.timeStampAt(1), last);
}

void TestAlarmTreatment::badAlarmNumbers_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("record");

    for (const int command :
         {ConsoleRequest::SetReason, ConsoleRequest::SetMeasures, ConsoleRequest::MarkTreated}) {
        QTest::addRow("0x%x, -1", command) << command << -1;
        QTest::addRow("0x%x, the count", command) << command << alarmCount;
        // The largest qint32: a bounds check that adds 1 to the number before comparing would
        // overflow here.
        QTest::addRow("0x%x, far past the end", command) << command << 0x7FFFFFFF;
        QTest::addRow("0x%x, lowest", command) << command << int(0x80000000);
    }
}

void TestAlarmTreatment::badAlarmNumbers()
{
    QFETCH(int, command);
    QFETCH(int, record);
    VadazAlarms &alarms = rig->console(ServicesRig::consoleB).alarms;
    const QString folder = alarms.filePrefix();
    // An operator is logged in, so a refusal can come from the record number alone and not from a
    // missing operator.
    const auto a = rig->login(1, 1);
    QVERIFY(a);
    const std::unique_ptr<ClientMessage> request(
        command == ConsoleRequest::MarkTreated
            ? treated(record)
            : treatment(quint8(command), record, QStringLiteral("Ложная")));
    QVERIFY(ServicesRig::silent(*a, *request));
    QVERIFY(ServicesRig::quiet(*viewer));
    QCOMPARE(alarms.count(), alarmCount);
    // A size of 0 or less passes for a file that is empty or absent. The treated file is that of
    // workstation 1, where the request comes from.
    for (const char *file : {"Mark.bin", "Reasons.bin", "Measures.bin", "Treated-001.bin"})
        QVERIFY2(JournalFixtures::fileSize(folder + QLatin1String(file)) <= 0, file);
    // The number has to be checked before the text is entered, otherwise a refused request would
    // leave its text behind in the table.
    QCOMPARE(alarms.textTable(VadazAlarms::Table::Reasons).size(), 0);
}

void TestAlarmTreatment::reasonTextNotStored()
{
    VadazAlarms &alarms = rig->console(ServicesRig::consoleB).alarms;
    const auto a = rig->login(1, 1);
    QVERIFY(a);
    const std::unique_ptr<ClientMessage> first(
        treatment(ConsoleRequest::SetReason, 2, QStringLiteral("Ложная")));
    a->send(*first);
    const Change stored = change(a->waitFor(ConsoleRequest::ReasonSet));
    // The messages of the first change must be behind the viewer, or quiet() further down would
    // trip over them.
    QVERIFY(ServicesRig::sync(*viewer));

    // The reason table can no longer be saved: the change is refused, the alarm keeps its reason, and the
    // requester alone is told how the alarm stands (stamp unchanged).
    const QString table = alarms.filePrefix() + QStringLiteral("tReasons.bin");
    // Blocked only now, as the first reason needed a table that could be saved.
    QVERIFY(blockFile(table));
    // Has to stand before the request that causes the message. QTest also fails the test when the
    // announced message does not come, which proves that the save was tried.
    QTest::ignoreMessage(
        QtCriticalMsg,
        qUtf8Printable(
            QStringLiteral("[bindata::saveBinFile] Файл не сохранён (на месте файла папка): %1").arg(table)));
    const std::unique_ptr<ClientMessage> second(
        treatment(ConsoleRequest::SetReason, 2, QStringLiteral("Новая")));
    a->send(*second);
    const Change told = change(a->waitFor(ConsoleRequest::ReasonSet));
    // Before and after both equal the stamp of the first change: the message describes the present
    // state and is no step in the chain.
    QCOMPARE(told.before, stored.after);
    QCOMPARE(told.after, stored.after);
    QCOMPARE(told.record, 2);
    QCOMPARE(told.index, stored.index);
    QCOMPARE(told.op, stored.op);
    QCOMPARE(told.priority, quint8(5));
    QVERIFY(ServicesRig::quiet(*viewer));
    QCOMPARE(alarms.reasonText(2), QStringLiteral("Ложная"));
    // The table in memory must not keep the refused text either, or it would differ from the file.
    QVERIFY(!alarms.textTable(VadazAlarms::Table::Reasons).values().contains(QStringLiteral("Новая")));
}

void TestAlarmTreatment::treatedMarks()
{
    VadazAlarms &alarms = rig->console(ServicesRig::consoleB).alarms;
    // This client has no operator and its mark is still accepted, unlike a reason or measures.
    const auto first = rig->login(1);
    const auto second = rig->login(1, 2);
    QVERIFY(first && second);

    const std::unique_ptr<ClientMessage> mark(treated(9));
    first->send(*mark);
    // Declared outside the loop because the stamps are needed after it: the second mark has to
    // start from this after.
    qint64 before = -1;
    qint64 after = 0;
    for (TestClient *client : {first.get(), second.get()}) {
        ClientMessage in(client->waitFor(ConsoleRequest::Treated));
        quint8 console = 0;
        qint32 record = 0;
        in >> console >> before >> after >> record;
        QVERIFY(in.isValid() && in.atEnd());
        QCOMPARE(console, quint8(200));
        QCOMPARE(record, 9);
        QVERIFY(after > before);
    }
    // Treated marks belong to one workstation: others are not told.
    QVERIFY(ServicesRig::quiet(*viewer));
    QVERIFY(alarms.isTreated(1, 9));
    QVERIFY(!alarms.isTreated(3, 9));
    QCOMPARE(alarms.treatedTime(1), after);

    // Marking again still moves the stamp.
    second->send(*mark);
    ClientMessage again(first->waitFor(ConsoleRequest::Treated));
    quint8 console = 0;
    qint64 before2 = 0;
    qint64 after2 = 0;
    again >> console >> before2 >> after2;
    QCOMPARE(before2, after);
    QVERIFY(after2 > after);
}

void TestAlarmTreatment::treatedFileNotWritten()
{
    VadazAlarms &alarms = rig->console(ServicesRig::consoleB).alarms;
    // Treated-003 because the viewer sits at workstation 3; the archives are kept per workstation.
    const QString archive = alarms.filePrefix() + QStringLiteral("Treated-003.bin");
    QVERIFY(blockFile(archive));
    QTest::ignoreMessage(
        QtCriticalMsg,
        qUtf8Printable(QStringLiteral("[VadazAlarms] cannot open the treated archive %1").arg(archive)));
    const std::unique_ptr<ClientMessage> mark(treated(1));
    QVERIFY(ServicesRig::silent(*viewer, *mark));
    // Announced a second time for isTreated(), which tries to open the archive as well and logs
    // the same message again.
    QTest::ignoreMessage(
        QtCriticalMsg,
        qUtf8Printable(QStringLiteral("[VadazAlarms] cannot open the treated archive %1").arg(archive)));
    QVERIFY(!alarms.isTreated(3, 1));
}

void TestAlarmTreatment::notes()
{
    VadazPKU &console = rig->console(ServicesRig::consoleB);
    const auto a = rig->login(1, 1);
    QVERIFY(a);

    const QDateTime before = QDateTime::currentDateTime();
    const std::unique_ptr<ClientMessage> write(note(2, QStringLiteral("Ключ у охраны")));
    a->send(*write);
    QMap<quint16, QString> notes = notesOf(viewer->waitFor(ConsoleRequest::Notes));
    QCOMPARE(notesOf(a->waitFor(ConsoleRequest::Notes)), notes);
    QVERIFY(ServicesRig::quiet(*other));
    QCOMPARE(notes.keys(), QList<quint16>{2});
    const QStringList lines = notes.value(2).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.at(0), QStringLiteral("Ключ у охраны"));
    QCOMPARE(lines.at(1), QStringLiteral("--------------------"));
    const QDateTime at = QDateTime::fromString(lines.at(2), QStringLiteral("hh:mm:ss, dd.MM.yyyy"));
    // The note holds whole seconds, so its time may lie slightly before the start of the test: a
    // note written at 12:00:00.9 reads 12:00:00. That is why a second is allowed backwards and
    // five forwards.
    QVERIFY(at.isValid() && at.secsTo(before) <= 1 && before.secsTo(at) <= 5);
    QCOMPARE(lines.at(3), QStringLiteral("Иванов, [АРМ]: АРМ 1"));
    QCOMPARE(console.notes.notes(), notes);

    // Read back; the file holds what the clients were told.
    ClientMessage read(ConsoleRequest::ReadNotes);
    read << quint8(200);
    QCOMPARE(notesOf(ServicesRig::ask(*viewer, read, ConsoleRequest::Notes)), notes);
    // A separate object loaded from the file, so the comparison does not fall back on what the
    // console holds in memory.
    VadazNotes stored;
    QVERIFY(stored.load(notePath(console)));
    QCOMPARE(stored.notes(), notes);

    // A partition the configuration does not name: nothing stored, the notes go out unchanged.
    const std::unique_ptr<ClientMessage> unknown(note(77, QStringLiteral("Нет такого")));
    a->send(*unknown);
    // Unlike the anonymous request below, this one is answered, so the writer sees that the note
    // was not taken.
    QCOMPARE(notesOf(viewer->waitFor(ConsoleRequest::Notes)), notes);

    // Without an operator: nothing at all.
    const std::unique_ptr<ClientMessage> anonymous(note(1, QStringLiteral("Аноним")));
    QVERIFY(ServicesRig::silent(*viewer, *anonymous));

    // An empty text removes the note.
    const std::unique_ptr<ClientMessage> remove(note(2, QString()));
    a->send(*remove);
    QCOMPARE(notesOf(viewer->waitFor(ConsoleRequest::Notes)), (QMap<quint16, QString>()));
    QVERIFY(console.notes.notes().isEmpty());
}

void TestAlarmTreatment::noteNotStored()
{
    VadazPKU &console = rig->console(ServicesRig::consoleB);
    const auto a = rig->login(1, 1);
    QVERIFY(a);
    // Blocked before the first note, so the stored state that clients are shown is an empty map.
    QVERIFY(blockFile(notePath(console)));
    QTest::ignoreMessage(
        QtCriticalMsg,
        qUtf8Printable(QStringLiteral("[bindata::saveBinFile] Файл не сохранён (на месте файла папка): %1")
                           .arg(notePath(console))));
    const std::unique_ptr<ClientMessage> write(note(1, QStringLiteral("Не сохранится")));
    a->send(*write);
    // Everyone, the writer too, is shown the notes as they are stored: without the new one.
    QCOMPARE(notesOf(a->waitFor(ConsoleRequest::Notes)), (QMap<quint16, QString>()));
    QCOMPARE(notesOf(viewer->waitFor(ConsoleRequest::Notes)), (QMap<quint16, QString>()));
    QVERIFY(console.notes.notes().isEmpty());
}

QTEST_GUILESS_MAIN(TestAlarmTreatment)
#include "tst_alarmtreatment.moc"
