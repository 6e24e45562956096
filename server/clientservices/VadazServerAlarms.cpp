// Alarm treatment and notes: the reason and the measures an operator records for an alarm, the marks
// of the alarms a workstation has treated, and the operators' notes on partitions. Every change goes to
// every connection that sees the console (treated marks to the connections of the one workstation) with
// the stamps before and after it, so a client whose copy is not at the before-stamp fetches the whole.

#include "VadazServer.h"

#include "ConsoleNotes.h"
#include "ConsoleRequests.h"
#include "VadazNotes.h"
#include "VadazPKUnetS.h"

#include <QDateTime>

namespace {

// A change stamped after before, also within the same millisecond as the previous change, so that
// every change moves its stamp and reaches the clients.
qint64 stampAfter(qint64 before)
{
    return qMax(QDateTime::currentMSecsSinceEpoch(), before + 1);
}

qint64 tableStamp(VadazAlarms &alarms, VadazAlarms::Table table)
{
    qint64 stamp = 0;
    alarms.textTable(table, &stamp);
    return stamp;
}

// The protocol's number of a text table.
quint8 tableNumber(VadazAlarms::Table table)
{
    switch (table) {
    case VadazAlarms::Table::Operators:
        return ConsoleRequest::OperatorNames;
    case VadazAlarms::Table::Reasons:
        return ConsoleRequest::ReasonTexts;
    default:
        return ConsoleRequest::MeasureTexts;
    }
}

bool validAlarm(VadazAlarms &alarms, qint32 record)
{
    return record >= 0 && record < alarms.count();
}

} // namespace

void VadazServer::alarmTreatment(qintptr id, quint8 workstation, ClientMessage &in, bool measures)
{
    quint8 number = 0;
    qint32 record = 0;
    QString text;
    VadazPKUnetS *console = requestedConsole(id, in, number);
    if (!console)
        return;
    in >> record >> text;
    VadazAlarms &alarms = console->alarms;
    const quint8 op = connectionOperator(id);
    if (op == 0 || !validAlarm(alarms, record))
        return;
    const quint8 priority = base.operatorPriority.value(op, 0);
    const QString who = operatorText(op, workstation);
    if (!alarms.mayTreat(record, who, priority))
        return;

    // A text new to its table is announced with the table's stamps before and after (the journal
    // stamps a saved table after its previous stamp).
    const auto textIndex = [&](VadazAlarms::Table table, const QString &entry) {
        const qint64 before = tableStamp(alarms, table);
        const quint16 index = table == VadazAlarms::Table::Operators ? alarms.operatorIndex(entry)
                              : table == VadazAlarms::Table::Reasons ? alarms.reasonIndex(entry)
                                                                     : alarms.measureIndex(entry);
        const qint64 after = tableStamp(alarms, table);
        if (index != 0 && after != before) {
            ClientMessage added(ConsoleRequest::TextAdded);
            added << number << tableNumber(table) << before << after << index << entry;
            sendToConsoleViewers(number, added.bytes(), true);
        }
        return index;
    };

    // A text that could not be stored leaves the alarm as it was; the requester is told how it stands.
    const quint16 opIndex = textIndex(VadazAlarms::Table::Operators, who);
    if (opIndex == 0) {
        restateTreatment(id, number, *console, record, measures);
        return;
    }
    const quint16 index =
        textIndex(measures ? VadazAlarms::Table::Measures : VadazAlarms::Table::Reasons, text);
    if (index == 0) {
        restateTreatment(id, number, *console, record, measures);
        return;
    }

    const int stampRecord = measures ? VadazAlarms::measureStampRecord : VadazAlarms::reasonStampRecord;
    const qint64 before = alarms.timeStampAt(stampRecord);
    const qint64 now = stampAfter(before);
    const bool stored = measures ? alarms.setMeasure(record, index, opIndex, priority, now)
                                 : alarms.setReason(record, index, opIndex, priority, now);
    if (!stored) {
        restateTreatment(id, number, *console, record, measures);
        return;
    }
    ClientMessage changed(measures ? ConsoleRequest::MeasuresSet : ConsoleRequest::ReasonSet);
    changed << number << before << alarms.timeStampAt(stampRecord) << record << index << opIndex << priority;
    sendToConsoleViewers(number, changed.bytes(), true);
}

void VadazServer::restateTreatment(qintptr id, quint8 number, VadazPKUnetS &console, qint32 record,
                                   bool measures)
{
    // The alarm's stored reason (measures) with the unchanged stamp as before and after: a client at
    // that stamp shows the stored values again, any other fetches the column.
    VadazAlarms &alarms = console.alarms;
    const QByteArray image = measures ? alarms.measureBytes(record) : alarms.reasonBytes(record);
    const auto field = [&](int offset) {
        return quint16(quint8(image[offset]) | quint8(image[offset + 1]) << 8);
    };
    const qint64 stamp =
        alarms.timeStampAt(measures ? VadazAlarms::measureStampRecord : VadazAlarms::reasonStampRecord);
    ClientMessage reply(measures ? ConsoleRequest::MeasuresSet : ConsoleRequest::ReasonSet);
    // Image: Mark, Level, number (2), date (4), operator (2).
    reply << number << stamp << stamp << record << field(2) << field(8) << quint8(image[1]);
    sendToClient(id, reply.bytes(), true);
}

void VadazServer::markTreated(qintptr id, quint8 workstation, ClientMessage &in)
{
    quint8 number = 0;
    qint32 record = 0;
    VadazPKUnetS *console = requestedConsole(id, in, number);
    if (!console)
        return;
    in >> record;
    VadazAlarms &alarms = console->alarms;
    if (!validAlarm(alarms, record))
        return;
    bool opened = false;
    const qint64 before = alarms.treatedTime(workstation, &opened);
    // Confirmed only once the mark is in the workstation's treated file.
    if (!opened || !alarms.markTreated(workstation, record, stampAfter(before)))
        return;
    ClientMessage treated(ConsoleRequest::Treated);
    treated << number << before << alarms.treatedTime(workstation) << record;
    sendToWorkstation(workstation, treated.bytes(), true);
}

QByteArray VadazServer::notesMessage(quint8 number, const VadazPKUnetS &console) const
{
    ClientMessage notes(ConsoleRequest::Notes);
    notes << number << console.notes.notes();
    return notes.bytes();
}

void VadazServer::writeNote(qintptr id, quint8 workstation, ClientMessage &in)
{
    quint8 number = 0;
    quint16 partition = 0;
    QString text;
    VadazPKUnetS *console = requestedConsole(id, in, number);
    if (!console)
        return;
    in >> partition >> text;
    const quint8 op = connectionOperator(id);
    if (op == 0)
        return;
    if (!text.isEmpty()) {
        text += QStringLiteral("\n--------------------\n%1\n%2")
                    .arg(QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss, dd.MM.yyyy")),
                         operatorText(op, workstation));
    }
    // A note that is not stored leaves the notes as they were; everyone, the requester included, gets
    // the notes as stored.
    saveNotes(*console, console->notes, partition, text);
    sendToConsoleViewers(number, notesMessage(number, *console), true);
}

void VadazServer::readNotes(qintptr id, ClientMessage &in)
{
    quint8 number = 0;
    const VadazPKUnetS *console = requestedConsole(id, in, number);
    if (!console)
        return;
    sendToClient(id, notesMessage(number, *console), true);
}
