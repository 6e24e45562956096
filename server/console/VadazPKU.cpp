#include "VadazPKU.h"

#include "BinData.h"
#include "Logging.h"
#include "PackedDateTime.h"
#include "VadazEvent.h"
#include "VadazStatic.h"

#include <QDataStream>
#include <QFile>
#include <QTextCodec>

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr quint8 tStateFileType = bindata::ConsoleStateFile;

} // namespace

VadazPKU::VadazPKU()
{
    originClock.start();
    resetState();
    requestTimer.start();
}

VadazPKU::~VadazPKU() = default;

QString VadazPKU::stateFilePath(quint16 console)
{
    return VadazEvent::folderPath(console) + QLatin1String(stateFileName);
}

// --- Queue and link --------------------------------------------------------------------------------

void VadazPKU::enqueue(const PkuCommand &command)
{
    const Lock lock(mutex);
    commandQueue.append(command);
}

void VadazPKU::startPoll()
{
    const Lock lock(mutex);
    enqueue(PkuCommand(PkuCommand::ReadConsoleClock));
    if (currentTime().date().year() >= firstValidHostYear)
        enqueue(PkuCommand(PkuCommand::SetConsoleClock));
    enqueue(PkuCommand(PkuCommand::ReadConsoleInfo));
    enqueue(PkuCommand(PkuCommand::PollGeneral));
    enqueue(PkuCommand(PkuCommand::ReadDeviceList));
}

void VadazPKU::resetState()
{
    const Lock lock(mutex);
    answered = false;
    commandsHeld = false;
    linkLost = true;
    emptyAnswerCount = 0;
    clockOffset = 0;
    dateFixPending = false;
    clockCheckPending = false;
    frameSequence = 255;
    commandSequence = 255;
    currentCommand.code = PkuCommand::None;
    lastEventDate = 0;
    consoleTime = 0;
    // After a new start of the link an answer like the last one is news, not a repeat; unless its
    // records still wait to be stored, as the console cannot have moved past an answer never
    // acknowledged.
    if (!lastDataHasRecords || answerSyncedLocked()) {
        lastDataAnswer.reset();
        lastDataHasRecords = false;
    }
    answerBroughtRecords = false;
    commandQueue.clear();
    codeFlags.clear();
    shOrigins.clear();
    rdOrigins.clear();
    rlOrigins.clear();
    {
        const std::lock_guard<std::mutex> params(paramMutex);
        adcRequests.clear();
        counterRequests.clear();
        intervalRequests.clear();
        dustRequests.clear();
    }

    Writer writer(*this);
    writer->clearReported();

    // Object 0: the whole table changed. Emitted once the state lock is released, also when nothing
    // changed.
    const ushort console = pku;
    writer.notify(&VadazState::signalUpdateDeviceList, console);
    writer.notify(&VadazState::signalUpdateDeviceState, console, uchar(0));
    writer.notify(&VadazState::signalUpdateRd, console, ushort(0));
    writer.notify(&VadazState::signalUpdateRl, console, ushort(0));
    writer.notify(&VadazState::signalUpdateSh, console, ushort(0));
    writer.notify(&VadazState::signalUpdateEx, console, ushort(0));
    writer.notify(&VadazState::signalUpdatePart, console, ushort(0));
    writer.notify(&VadazState::signalUpdateGPart, console, ushort(0));
}

void VadazPKU::logLinkEvent(bool lost)
{
    const Lock lock(mutex);
    EventData event;
    event.date = packDateTime(currentTime());
    event.flags = linkEventFlags;
    event.event = lost ? linkLostEvent : linkRestoredEvent;
    const quint64 group = nextRecordGroup();
    if (lost)
        alarms.holdAlarm(event, group); // announces itself with signalUpdateEvents
    QString noUser;
    events.holdEvent(event, QByteArray(), noUser, group);
    // No console waits for these: they are written once the lock is released (storeDue; when that
    // fails, with a later answer's records or the next retry) and reach the disk with the next sync.
    writeDue = true;
    // The program log says it too, in the journal's words, so a running server shows its links.
    qInfo("%s", qUtf8Printable(QStringLiteral("Пульт %1 (%2): %3")
                                   .arg(pku)
                                   .arg(namePKU, VadazStatic::nameTables.eventTexts.value(event.event))));
}

QByteArray VadazPKU::commandPayload(PkuCommand &command, quint8 sequence)
{
    const Lock lock(mutex);
    switch (command.code) {
    case PkuCommand::ReadValue:
        if (command.param2 == 0 && isDeviceBelowMinimum(command.param1))
            return {};
        break;
    case PkuCommand::DeviceOutput:
        if (command.param2 == PkuCommand::textFunction)
            command.data.truncate(PkuCommand::maxTextLength);
        break;
    default:
        break;
    }

    const QDateTime now = currentTime();
    const QByteArray payload = encodeCommandPayload(command, sequence, now);
    if (payload.isEmpty())
        return payload;

    const quint16 key = command.objectKey();
    switch (command.code) {
    case PkuCommand::SetConsoleClock:
        consoleTime = packDateTime(now);
        break;
    case PkuCommand::ControlZone:
        pendingSh.insert(key, 0);
        break;
    case PkuCommand::ControlRelay:
        if (!devActuator.value(command.param1).contains(command.param2))
            pendingRl.insert(key, 0);
        break;
    case PkuCommand::ControlReader:
        pendingRd.insert(key, 0);
        break;
    case PkuCommand::ReadExitState:
        exitQuerySeq.insert(sequence, command.param2);
        break;
    default:
        break;
    }
    return payload;
}

quint32 VadazPKU::takeExchangeCount()
{
    const Lock lock(mutex);
    return exchangeCounter.exchange(0);
}

bool VadazPKU::isPollFinished() const
{
    const Lock lock(mutex);
    return emptyAnswerCount >= pollFinishedCount;
}

void VadazPKU::hourlyClockCheck()
{
    checkClock();
}

void VadazPKU::checkClock()
{
    const Lock lock(mutex);
    clockCheckPending = true;
    enqueue(PkuCommand(PkuCommand::ReadConsoleClock));
}

// --- Controls --------------------------------------------------------------------------------------

bool VadazPKU::isOperatorCommand(const PkuCommand &command)
{
    switch (command.code) {
    case PkuCommand::ControlZone:
    case PkuCommand::ControlRelay:
    case PkuCommand::ControlReader:
    case PkuCommand::DeviceOutput:
        return true;
    default:
        return false;
    }
}

bool VadazPKU::commandsBehindDiskLocked() const
{
    // The console holds commands behind its answers (only idle polls reach it then), and the answer it
    // hands over cannot be acknowledged while its records or device codes cannot be written. A console
    // that holds no commands takes one while its answer waits, and it is sent.
    return commandsHeld && (storingFailed || stateSaveFailed);
}

void VadazPKU::refuseCommandLocked(const PkuCommand &command)
{
    const QString text =
        QStringLiteral("Пульт %1 (%2): журнал пульта не записывается, команда не отправлена").arg(pku).arg(namePKU);
    qCritical("%s", qUtf8Printable(QStringLiteral("%1 (код %2, %3.%4)")
                                       .arg(text)
                                       .arg(command.code, 4, 16, QLatin1Char('0'))
                                       .arg(command.param1)
                                       .arg(command.param2)));
    // The operator who gave it is told, and no one else.
    tellRefused(command.requester, pku, text);
}

void VadazPKU::enqueueOperatorCommand(const PkuCommand &command)
{
    const Lock lock(mutex);
    PkuCommand asked = command;
    asked.requester = CommandRequester::current();
    // Refused at once rather than sent whenever the disk takes the records again, perhaps long after
    // the operator gave it.
    if (commandsBehindDiskLocked()) {
        refuseCommandLocked(asked);
        return;
    }
    enqueue(asked);
}

void VadazPKU::dropCommandsBehindDiskLocked()
{
    if (!commandsBehindDiskLocked())
        return;
    for (qsizetype i = 0; i < commandQueue.size();) {
        if (isOperatorCommand(commandQueue.at(i))) {
            refuseCommandLocked(commandQueue.at(i));
            commandQueue.removeAt(i);
        } else {
            ++i;
        }
    }
}

void VadazPKU::controlSh(quint16 zone, quint8 action)
{
    enqueueOperatorCommand(PkuCommand(PkuCommand::ControlZone, quint8(zone >> 8), quint8(zone), action));
}

void VadazPKU::controlShs(const QSet<quint16> &zones, quint8 action)
{
    for (const quint16 zone : zones)
        controlSh(zone, action);
}

void VadazPKU::controlRelay(quint16 relay, quint8 action, quint8 program, quint16 time1, quint16 time2)
{
    QByteArray block;
    QDataStream out(&block, QIODevice::WriteOnly);
    out << qint8(program) << qint16(time1) << qint16(time2);
    enqueueOperatorCommand(
        PkuCommand(PkuCommand::ControlRelay, quint8(relay >> 8), quint8(relay), action, block));
}

void VadazPKU::controlReader(quint16 reader, quint8 action)
{
    enqueueOperatorCommand(
        PkuCommand(PkuCommand::ControlReader, quint8(reader >> 8), quint8(reader), action));
}

void VadazPKU::queryADC(quint16 object)
{
    const Lock lock(mutex);
    const quint8 device = quint8(object >> 8);
    if ((object & 0xFF) == 0 && isDeviceBelowMinimum(device))
        return;
    adcOnce.insert(object);
    enqueue(PkuCommand(PkuCommand::ReadValue, device, quint8(object)));
}

void VadazPKU::requestParams(const QSet<quint16> &, quint8) {}

void VadazPKU::sendDeviceBeep(quint8 device, quint8 action)
{
    enqueueOperatorCommand(PkuCommand(PkuCommand::DeviceOutput, device, PkuCommand::beepFunction, action));
}

void VadazPKU::sendDeviceText(quint8 device, const QString &text)
{
    // Device displays speak IBM 866; the codec is part of every build.
    static QTextCodec *const codec = QTextCodec::codecForName("IBM 866");
    const QByteArray bytes = codec ? codec->fromUnicode(text) : text.toLatin1();
    enqueueOperatorCommand(PkuCommand(PkuCommand::DeviceOutput, device, PkuCommand::textFunction, 0, bytes));
}

// --- Command origins -------------------------------------------------------------------------------

QMap<quint16, VadazPKU::OriginEntry> &VadazPKU::originMap(OriginKind kind)
{
    switch (kind) {
    case OriginKind::Relay:
        return rlOrigins;
    case OriginKind::Reader:
        return rdOrigins;
    case OriginKind::Zone:
        break;
    }
    return shOrigins;
}

const QMap<quint16, VadazPKU::OriginEntry> &VadazPKU::originMap(OriginKind kind) const
{
    return const_cast<VadazPKU *>(this)->originMap(kind);
}

bool VadazPKU::isOriginLive(const OriginEntry &entry) const
{
    return originClock.elapsed() - entry.setAtMs < originMaxAgeMs;
}

void VadazPKU::setOrigin(OriginKind kind, quint16 object, CommandOrigin origin)
{
    const Lock lock(mutex);
    originMap(kind).insert(object, OriginEntry{origin, originClock.elapsed()});
}

void VadazPKU::setRlOrigin(quint16 relay, CommandOrigin origin)
{
    setOrigin(OriginKind::Relay, relay, origin);
}

void VadazPKU::setRdOrigin(quint16 reader, CommandOrigin origin)
{
    setOrigin(OriginKind::Reader, reader, origin);
}

void VadazPKU::setShOrigin(quint16 zone, CommandOrigin origin)
{
    setOrigin(OriginKind::Zone, zone, origin);
}

void VadazPKU::setShOrigins(const QSet<quint16> &zones, CommandOrigin origin)
{
    const Lock lock(mutex);
    for (const quint16 zone : zones)
        setShOrigin(zone, origin);
}

bool VadazPKU::hasOrigin(OriginKind kind, quint16 object) const
{
    const Lock lock(mutex);
    const auto &origins = originMap(kind);
    const auto entry = origins.constFind(object);
    return entry != origins.constEnd() && isOriginLive(entry.value());
}

QString VadazPKU::originText(OriginKind kind, quint16 object) const
{
    CommandOrigin origin;
    {
        const Lock lock(mutex);
        const auto &origins = originMap(kind);
        const auto entry = origins.constFind(object);
        if (entry != origins.constEnd() && isOriginLive(entry.value()))
            origin = entry->origin;
    }
    return originName(origin);
}

void VadazPKU::dropOrigin(OriginKind kind, quint16 object)
{
    const Lock lock(mutex);
    originMap(kind).remove(object);
}

void VadazPKU::setOriginMaxAge(qint64 ms)
{
    const Lock lock(mutex);
    originMaxAgeMs = ms;
}

void VadazPKU::dropStaleOrigins()
{
    for (auto *origins : {&shOrigins, &rdOrigins, &rlOrigins}) {
        for (auto entry = origins->begin(); entry != origins->end();) {
            if (isOriginLive(entry.value()))
                ++entry;
            else
                entry = origins->erase(entry);
        }
    }
}

// --- Saved state -----------------------------------------------------------------------------------

bool VadazPKU::saveState()
{
    // One save at a time, each with the codes as they are when it begins: a change made during a save
    // asked for the next one, so the file ends with the latest codes, never with an older image.
    const std::lock_guard<std::mutex> store(storeMutex);
    QByteArray payload;
    QString file;
    bool background = false;
    qint64 stamp = 0;
    {
        const Lock lock(mutex);
        stateSaveDue = false;
        QDataStream out(&payload, QIODevice::WriteOnly);
        bindata::startPayload(out);
        out << tamperCodes << powerCodes << exitCodes;
        file = stateFile;
        background = flusher != nullptr;
        // The stamp tells the newer of the file and the one beside it: it never goes back, whatever the
        // clock does.
        stamp = qMax(QDateTime::currentMSecsSinceEpoch(), lastStateStamp + 1);
        lastStateStamp = stamp;
    }
    // A console object without a state file (one made for a test) keeps nothing.
    if (file.isEmpty())
        return false;
    // Written beside the file, without a flush of its own: the polling thread's commit puts it in place
    // and on the disk with the answer's records. With no such commit to join, one runs here.
    QString error;
    const QByteArray image = bindata::encodeBinFile(tStateFileType, payload, stamp);
    bool ok = !image.isEmpty() && writeStateFile(file, image, &error);
    if (image.isEmpty())
        error = QStringLiteral("данных %1 байт, больше предела").arg(payload.size());
    if (ok && background)
        return true;
    if (ok) {
        JournalWriteFailure failure;
        const bool committed = VadazEvent::syncToDisk({}, &failure, {}, nullptr, {&stateSave});
        ok = committed && !stateSave.moveFailed(&error) && stateSave.isCommitted();
        if (!committed)
            error = failure.reason();
    }
    noteStateSave(ok, error, file);
    return ok;
}

void VadazPKU::noteStateSave(bool ok, const QString &error, const QString &file)
{
    bool failedBefore = false;
    {
        const Lock lock(mutex);
        if (!ok)
            lastStateSave.start();
        failedBefore = stateSaveFailed;
        stateSaveFailed = !ok;
    }
    // Said once when it fails and once when it works again, not with every event that changed a code;
    // the log's own write is not made under the console's lock.
    if (!ok && !failedBefore)
        qCCritical(torvOutages, "%s",
                   qUtf8Printable(QStringLiteral("Пульт %1 (%2): сохранённые коды устройств не "
                                                 "записаны (%3): %4. Ответы пульта, изменившие их, не "
                                                 "подтверждаются, пока запись не удастся")
                                      .arg(pku)
                                      .arg(namePKU, error, file)));
    else if (ok && failedBefore)
        qInfo("%s", qUtf8Printable(QStringLiteral("Пульт %1 (%2): сохранённые коды устройств снова "
                                                  "записываются: %3")
                                       .arg(pku)
                                       .arg(namePKU, file)));
}

void VadazPKU::noteStateCommit()
{
    bool failed = false;
    QString file;
    {
        const Lock lock(mutex);
        failed = stateSaveFailed;
        file = stateFile;
    }
    // A failure already noted is left to the retry (which the note's time paces).
    QString error;
    if (stateSave.moveFailed(&error)) {
        if (!failed)
            noteStateSave(false, error, file);
    } else if (failed && stateSave.isCommitted()) {
        noteStateSave(true, QString(), file);
    }
}

void VadazPKU::stateChanged()
{
    stateSaveDue = true;
}

bool VadazPKU::writeStateFile(const QString &file, const QByteArray &image, QString *error)
{
    return stateSave.stage(file, image, error);
}

bool VadazPKU::loadState()
{
    const Lock lock(mutex);
    tamperCodes.clear();
    powerCodes.clear();
    exitCodes.clear();
    if (stateFile.isEmpty())
        return false;
    // A save that no commit put in place yet is newer than the file: taken when whole (a power cut may
    // have torn it; the file then holds the codes committed last, whole).
    lastStateStamp = StagedFile::recover(stateFile, [](const QString &candidate) -> qint64 {
        // Far more than three maps of at most 65536 entries take.
        constexpr qint64 largest = 4 * 1024 * 1024;
        QFile in(candidate);
        QByteArray payload;
        qint64 stamp = 0;
        if (in.open(QIODevice::ReadOnly) && in.size() <= largest &&
            bindata::decodesWhole(in.readAll(), tStateFileType, payload, stamp))
            return stamp;
        return -1;
    });
    const QString file = stateFile;
    if (!QFile::exists(file))
        return false;

    QByteArray payload;
    qint64 stamp = 0;
    if (bindata::loadBinFile(file, tStateFileType, payload, stamp) == 0) {
        qCritical("[VadazPKU::loadState] Сохранённое состояние пульта %u не прочитано: %s", unsigned(pku),
                  qUtf8Printable(file));
        return false;
    }
    QDataStream in(payload);
    QMap<quint8, quint8> tamper;
    QMap<quint8, quint8> power;
    QMap<quint16, quint8> exits;
    bool whole = bindata::startReading(in);
    if (whole) {
        in >> tamper >> power >> exits;
        whole = in.status() == QDataStream::Ok;
    }
    if (!whole) {
        qCritical("[VadazPKU::loadState] Повреждённое сохранённое состояние пульта %u пропущено: %s",
                  unsigned(pku), qUtf8Printable(file));
        return false;
    }
    tamperCodes = tamper;
    powerCodes = power;
    exitCodes = exits;
    return true;
}

// --- Time ------------------------------------------------------------------------------------------

QDateTime VadazPKU::currentTime() const
{
    const Lock lock(mutex);
    return timeSource ? timeSource() : QDateTime::currentDateTime();
}

void VadazPKU::setTimeSource(std::function<QDateTime()> source)
{
    const Lock lock(mutex);
    timeSource = std::move(source);
}

void VadazPKU::clockBytes(QByteArray &bytes) const
{
    appendClockBytes(bytes, currentTime());
}
