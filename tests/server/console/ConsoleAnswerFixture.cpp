/*
 * Builds an in-process console object for tests that feed it answers and check what changes.
 * AnswerConsole points the data folder at a temporary directory, loads the name tables and opens a
 * console there; answer() then hands header and payload straight to processAnswer(), with no
 * polling thread or wire. Results are read back from the command queue, from the two journals as
 * records, or from a SignalLog connected beforehand. The free functions below build payloads byte
 * by byte and turn queued commands into short texts to compare.
 */
#include "ConsoleAnswerFixture.h"

#include "AppPaths.h"
#include "BinData.h"
#include "DataFixtures.h"
#include "VadazStatic.h"

namespace {

// One code gets its row in six tables at once: the same text as event and as state, a fixed colour
// code of 0xB1, and its group, priority and attributes.
void addRow(NameTables &tables, quint8 code, const char *text, quint8 group, quint8 priority, quint8 cls)
{
    tables.eventTexts.insert(code, QString::fromUtf8(text));
    tables.stateTexts.insert(code, QString::fromUtf8(text));
    tables.eventGroups.insert(code, group);
    tables.stateColourCodes.insert(code, 0xB1);
    tables.eventPriorities.insert(code, priority);
    tables.eventAttributes.insert(code, cls);
}

// Signal arguments as the log shows them: object keys and partitions in hexadecimal, bytes in decimal.
QString text(ushort value)
{
    // The overloads are chosen by the exact signal argument type, so a ushort 513 logs as 0x201
    // while a uchar 10 logs as 10. They stand before SignalLog because its generic lambda finds
    // overloads for built-in types only if they are declared above it.
    return QStringLiteral("0x%1").arg(value, 0, 16);
}
QString text(uchar value)
{
    return QString::number(value);
}
QString text(const QByteArray &value)
{
    return QString::fromLatin1(value);
}
QString text(const QString &value)
{
    return value;
}
QString text(const QVariant &value)
{
    return value.toString();
}

} // namespace

NameTables answerNameTables()
{
    NameTables tables = DataFixtures::shippedNameTables();
    addRow(tables, TestCodes::fire, "Пожар", 1, 5, 0x0B);
    addRow(tables, TestCodes::loopAlarm, "Тревога", 2, 10, 0x0B);
    addRow(tables, TestCodes::relayOn, "Реле включено", 9, 150, 0x10);
    return tables;
}

bool loadAnswerNameTables(const QString &dataDir)
{
    // The load is tried only after the files were written, since it reads them back from the same
    // folder.
    return DataFixtures::writeNameTables(dataDir, answerNameTables()) && VadazStatic::loadNameTables(dataDir);
}

AnswerConsole::AnswerConsole(const QDateTime &now) : clock(now)
{
    bindata::registerFileVersions();
    // The folder must be set before restart(), which opens the journals.
    AppPaths::setDataDir(dir.path());
    // The tables are the process's: loaded once.
    static const bool tablesLoaded = loadAnswerNameTables(dir.path());
    // A failed load is only logged; the static keeps the result, so a later AnswerConsole does not
    // try again.
    if (!tablesLoaded)
        qCritical("The test name tables did not load");
    restart();
}

void AnswerConsole::restart()
{
    // The old console is destroyed first. With the assignment alone, the new object would be
    // constructed while the old one still existed.
    pku.reset();
    pku = std::make_unique<VadazPKU>();
    // Only the VadazData part is assigned, so the sample configuration goes in while the rest of
    // the fresh object keeps its initial state.
    static_cast<VadazData &>(*pku) = DataFixtures::sampleConsole();
    pku->open(number);
    pku->stateFile = VadazPKU::stateFilePath(number);
    pku->setTimeSource([this] { return clock.now(); });
    pku->setHostClock(&clock);
    // The link is up: no restored-link event in the tests' journals.
    pku->linkLost = false;
}

// Members go in reverse order of declaration: the console first, then the clock it points to, then
// the temporary folder that holds its journals.
AnswerConsole::~AnswerConsole() = default;

void AnswerConsole::answer(quint8 type, const QByteArray &payload, quint8 frameSequence)
{
    QByteArray header;
    // Address, frame sequence and type, in this order. The address is the console's own addrRS, so
    // the answer matches the object it is handed to.
    header.append(char(pku->addrRS));
    header.append(char(frameSequence));
    header.append(char(type));
    pku->processAnswer(header, payload);
}

QList<PkuCommand> AnswerConsole::takeQueue()
{
    // The swap under the console's mutex empties the queue in one step, so a second call returns
    // only what was queued in between.
    const std::lock_guard<std::recursive_mutex> lock(pku->mutex);
    QList<PkuCommand> queued;
    queued.swap(pku->commandQueue);
    return queued;
}

void AnswerConsole::describe(quint8 address, quint8 type, quint16 version)
{
    // Both values change under one Writer, without going through processAnswer().
    VadazState::Writer writer(*pku);
    writer->deviceTypes.insert(address, type);
    writer->deviceVersions.insert(address, version);
}

QList<EventRecord> AnswerConsole::eventRecords()
{
    // Copies records in index order from 0, decoded from their stored bytes; an empty journal
    // gives an empty list.
    QList<EventRecord> records;
    for (int i = 0; i < pku->events.count(); ++i)
        records.append(EventRecord::fromBytes(pku->events.recordBytes(i)));
    return records;
}

QList<EventRecord> AnswerConsole::alarmRecords()
{
    QList<EventRecord> records;
    for (int i = 0; i < pku->alarms.count(); ++i)
        records.append(EventRecord::fromBytes(pku->alarms.recordBytes(i)));
    return records;
}

SignalLog::SignalLog(VadazPKU &console)
{
    // Makes a slot for a signal with any number of arguments. The leading ushort is dropped, and
    // the fold appends the rest in order: a uchar 2 and a ushort 513 under the name Rd give
    // Rd(2,0x201). Keeping the bare name pointer works because the callers pass string literals.
    const auto one = [this](const char *name) {
        return [this, name](ushort, auto... args) {
            QStringList values;
            (values << ... << text(args));
            entries << QStringLiteral("%1(%2)").arg(QLatin1String(name), values.join(QLatin1Char(',')));
        };
    };
    connect(&console, &VadazState::signalPollFinished, this, [this](ushort) { entries << "PollFinished()"; });
    connect(&console, &VadazState::signalUpdateDeviceList, this,
            [this](ushort) { entries << "DeviceList()"; });
    connect(&console, &VadazState::signalUpdateDeviceState, this, one("DeviceState"));
    connect(&console, &VadazState::signalUpdateDeviceAgreg, this, one("DeviceAgreg"));
    connect(&console, &VadazState::signalUpdateRd, this, one("Rd"));
    connect(&console, &VadazState::signalUpdateRl, this, one("Rl"));
    connect(&console, &VadazState::signalUpdateEx, this, one("Ex"));
    connect(&console, &VadazState::signalUpdateSh, this, one("Sh"));
    connect(&console, &VadazState::signalUpdatePart, this, one("Part"));
    connect(&console, &VadazState::signalUpdateGPart, this, one("GPart"));
    connect(&console, &VadazState::signalKey, this, one("Key"));
    connect(&console, &VadazState::signalZone, this, one("Zone"));
    connect(&console.events, &VadazIEvents::signalUpdateEvents, this,
            [this](ushort) { entries << "Events()"; });
    connect(&console.alarms, &VadazIAlarms::signalUpdateEvents, this,
            [this](ushort) { entries << "Alarms()"; });
    // signalUpdateADC is overloaded, so the three-argument form has to be named.
    connect(&console.adc, qOverload<ushort, ushort, uchar>(&VadazADC::signalUpdateADC), this, one("ADC"));
    connect(&console.adc, &VadazADC::signalUpdateADCV, this, one("ADCV"));
}

QStringList SignalLog::only(const QString &prefix) const
{
    QStringList matching;
    for (const QString &entry : entries) {
        // A plain prefix match: "ADC" also finds the ADCV entries, "ADC(" does not, and "Part"
        // does not find GPart.
        if (entry.startsWith(prefix))
            matching << entry;
    }
    return matching;
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int v : values)
        out.append(char(v));
    return out;
}

QByteArray word(int value)
{
    // For example, 513 (0x0201) gives 01 02.
    return bytes({value & 0xFF, (value >> 8) & 0xFF});
}

QString commandText(const PkuCommand &command)
{
    // The code is four hexadecimal digits, the parameters are decimal. A param3 of 0 leaves no
    // trace, and data stands in brackets so that it cannot be taken for a parameter.
    QString text = QStringLiteral("%1 %2 %3")
                       .arg(command.code, 4, 16, QLatin1Char('0'))
                       .arg(command.param1)
                       .arg(command.param2);
    if (command.param3 != 0)
        text += QStringLiteral(" %1").arg(command.param3);
    if (!command.data.isEmpty())
        text += QStringLiteral(" [%1]").arg(QString::fromLatin1(command.data.toHex(' ')));
    return text;
}

QStringList commandTexts(const QList<PkuCommand> &commands)
{
    QStringList texts;
    for (const PkuCommand &command : commands)
        texts << commandText(command);
    return texts;
}

QByteArray pollAnswer(quint8 function, const QByteArray &data)
{
    QByteArray payload;
    // The function code lands at index 2 here; controlAnswer() has the device there and the
    // function at index 3.
    payload.append(char(8));
    payload.append(char(1)); // command sequence
    payload.append(char(function));
    return payload + data;
}

QByteArray controlAnswer(quint8 device, quint8 function, const QByteArray &data, quint8 commandSequence)
{
    QByteArray payload;
    payload.append(char(10));
    payload.append(char(commandSequence));
    payload.append(char(device));
    payload.append(char(function));
    return payload + data;
}

QByteArray clockBytes(const QDateTime &time, quint8 hourFlags)
{
    QByteArray bytes;
    // Hours need only the low five bits (at most 23), which leaves the upper three for flags. The
    // values are plain binary, not decimal digits: 5 March 2024, 12:00:00 gives 12, 0, 0, 5, 3,
    // 24.
    bytes.append(char(time.time().hour() | hourFlags));
    bytes.append(char(time.time().minute()));
    bytes.append(char(time.time().second()));
    bytes.append(char(time.date().day()));
    bytes.append(char(time.date().month()));
    bytes.append(char(time.date().year() - 2000));
    return bytes;
}

QByteArray eventAnswer(quint8 device, quint8 code, quint8 unit, const QByteArray &extra,
                       const QByteArray &when, quint8 kind)
{
    QByteArray payload;
    // The kind comes first in the payload although it is the last parameter, where it can have a
    // default. The caller supplies the time bytes, usually made by clockBytes(), so a damaged or
    // missing time can be built too.
    payload.append(char(kind));
    payload.append(char(device));
    payload.append(char(code));
    payload.append(char(unit));
    return payload + extra + when;
}
