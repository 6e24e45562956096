/*
 * Guards one console's live maps with a recursive lock and delivers change signals once that lock
 * is free. Queries hold the lock only for their own reading, while setInfo() changes the state
 * through a Writer. Writers count their nesting in the shared state, and the last one to end takes
 * the queued signals and runs them unlocked.
 */
#include "VadazState.h"

#include "DeviceTexts.h"

namespace {

// Power supplies: types 33, 38, 39, 48, 49, 53, 54, 55, 79 and 80, one bit each from type 33 on.
constexpr quint64 ripTypeMask = 0xC00000718061ULL;
constexpr quint8 firstRipType = 33;
constexpr quint8 asptType = 14;
constexpr quint8 infoKindText = 1;

} // namespace

void VadazStateMaps::clearReported()
{
    pkuType = 0;
    pkuVersion = 0;
    deviceTypes.clear();
    deviceVersions.clear();
    deviceState.clear();
    deviceWord.clear();
    exState.clear();
    rlState.clear();
    rdState.clear();
    shState.clear();
    partState.clear();
    infoText.clear();
}

VadazState::VadazState(QObject *parent) : QObject(parent) {}

VadazState::~VadazState() = default;

VadazStateMaps VadazState::snapshot() const
{
    const std::lock_guard<std::recursive_mutex> lock(stateLock);
    return live;
}

// The reported type when the device answered, else the configured one; -1 when none is known.
static int knownType(const VadazStateMaps &live, const VadazData &config, quint8 address)
{
    const auto reported = live.deviceTypes.constFind(address);
    if (reported != live.deviceTypes.constEnd())
        return reported.value();
    const auto configured = config.devType.constFind(address);
    if (configured != config.devType.constEnd())
        return configured.value();
    return -1;
}

bool VadazState::isTypeRip(quint8 address) const
{
    const std::lock_guard<std::recursive_mutex> lock(stateLock);
    const int type = knownType(live, *this, address);
    if (type < 0)
        return false;
    // A type below 33 wraps round to a huge unsigned number, so the one test bit < 48 refuses both
    // ends of the range. Type 48 gives bit 15, which the mask has set; type 14 wraps and is
    // refused.
    const unsigned bit = unsigned(type) - firstRipType;
    return bit < 48 && (ripTypeMask >> bit) & 1;
}

bool VadazState::isTypeAspt(quint8 address) const
{
    const std::lock_guard<std::recursive_mutex> lock(stateLock);
    return knownType(live, *this, address) == asptType;
}

void VadazState::setInfo(quint8 kind, const QVariant &value)
{
    Writer writer(*this);
    if (kind == infoKindText)
        writer->infoText = value.toString();
    writer.notify(&VadazState::signalUpdateInfo, pku, kind);
}

void VadazState::setInfo(const QVariant &value)
{
    setInfo(infoKindText, value);
}

QVariant VadazState::info(quint8 kind) const
{
    if (kind != infoKindText)
        return QVariant();
    const std::lock_guard<std::recursive_mutex> lock(stateLock);
    return QVariant(live.infoText);
}

QString VadazState::partDescription(quint16 partition) const
{
    // The leading :: is needed: without it the name would find this member and not the free
    // function.
    return ::partDescription(*this, partition);
}

VadazState::Writer::Writer(VadazState &state) : state(state)
{
    state.stateLock.lock();
    ++state.writerDepth;
}

VadazState::Writer::~Writer()
{
    // The queue moves to a local list while the lock is still held, so the signals run without it
    // and a slot may open a Writer of its own. A nested Writer leaves the queue to the outermost
    // one.
    QList<std::function<void()>> due;
    if (--state.writerDepth == 0)
        due.swap(state.pendingSignals);
    state.stateLock.unlock();
    for (const auto &emitSignal : due)
        emitSignal();
}

quint8 deviceWordByte(const QMap<quint8, quint16> &words, quint8 address, quint8 selector)
{
    // A word of 0x9807 gives 0x98 for selector 1 and 0x07 for any other selector.
    const quint16 word = words.value(address, 0);
    return selector == 1 ? quint8(word >> 8) : quint8(word & 0xFF);
}
