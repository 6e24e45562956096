#pragma once

#include "VadazData.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>

#include <functional>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <utility>

// The live state of everything behind one console. An absent key reads as the default of the rule
// that reads it; no map is pre-filled. Object keys are (device address << 8) | number on the device.
struct VadazStateMaps
{
    quint8 pkuType = 0;                   // console type code, 0 until the console reports it
    quint16 pkuVersion = 0;               // console firmware version, 0 until reported
    QMap<quint8, quint8> deviceTypes;     // devices found on the line: address -> reported type
    QMap<quint8, quint16> deviceVersions; // address -> reported firmware version
    QMap<quint8, quint8> deviceAgreg;     // address -> most important state of the device and its parts
    QMap<quint8, quint8> deviceState;     // address -> the more important code of its state word
    QMap<quint8, quint16> deviceWord;     // address -> (tamper code << 8) | power code
    QMap<quint16, quint8> rdState;        // reader key -> state code
    QMap<quint16, quint8> rlState;        // relay key -> state code
    QMap<quint16, quint8> exState;        // exit key -> state code
    QMap<quint16, quint8> shState;        // zone key -> state code
    QMap<quint16, quint8> partState;      // partition or partition group -> state code
    QMap<QString, quint16> personReader;  // person -> reader through which the person was last seen
    QMap<QString, quint16> personZone;    // person -> access zone reported with that passage
    QString infoText;

    // Forgets what the console reported over its link: its type and version, the devices with their
    // versions, states and words, the object and partition states and the info text. The device
    // aggregates and the persons' places stay.
    void clearReported();
};

// The console's live state and the signals that announce each change. The console's own thread
// (polling, or the bridge thread for a network console) writes the state through a Writer; every
// other thread reads it through snapshot(), a consistent copy taken under the state lock. The copy
// costs one reference count per map (the maps are implicitly shared), so a reader takes one per
// request and reads as many values as it likes without holding any lock.
//
// Signals are emitted after the state lock is released, in the order the changes were made.
// Lock order: the console object's mutex, then the state lock. A Writer never waits for another thread
// while it lives; a reader holds the lock only while it copies. A snapshot kept while the console
// changes a map makes the console copy that map once, so readers drop theirs when the request is done.
class VadazState : public QObject, public virtual VadazData
{
    Q_OBJECT
public:
    class Writer;

    explicit VadazState(QObject *parent = nullptr);
    ~VadazState() override;

    // A consistent copy of the whole live state.
    VadazStateMaps snapshot() const;

    // Power supplies and the type-14 device, by reported type, else by configured type.
    bool isTypeRip(quint8 address) const;
    bool isTypeAspt(quint8 address) const;

    // Info items: kind 1 is the console's info text, which replaces the stored text; every kind is
    // announced, also when nothing changed. setInfo(value) sets the text.
    void setInfo(quint8 kind, const QVariant &value);
    void setInfo(const QVariant &value);
    // The info text for kind 1, an invalid value for other kinds.
    QVariant info(quint8 kind) const;

    // The name of a partition, else of a partition group of that number; empty when neither has one.
    QString partDescription(quint16 partition) const;

    // Controls the console object carries out.
    virtual void controlRelay(quint16 relay, quint8 action, quint8 program, quint16 time1, quint16 time2) = 0;
    virtual void controlReader(quint16 reader, quint8 action) = 0;
    virtual void controlShs(const QSet<quint16> &zones, quint8 action) = 0;
    virtual void controlParts(const QSet<quint16> &parts, quint8 action) = 0;
    virtual void sendDeviceBeep(quint8 address, quint8 action) = 0;
    virtual void sendDeviceText(quint8 address, const QString &text) = 0;

    // The console number, set once before the console is shared: on the server the console's own number,
    // on the operator client (server index << 8) | console number.
    quint16 pku = 0;

signals:
    void signalPollFinished(ushort pku);
    void signalUpdateDeviceList(ushort pku);
    void signalUpdateDeviceState(ushort pku, uchar address);
    void signalUpdateDeviceAgreg(ushort pku, uchar address);
    void signalUpdateRd(ushort pku, ushort reader);
    void signalUpdateRl(ushort pku, ushort relay);
    void signalUpdateEx(ushort pku, ushort exit);
    void signalUpdateSh(ushort pku, ushort zone);
    void signalUpdatePart(ushort pku, ushort partition);
    void signalUpdateGPart(ushort pku, ushort group);
    void signalKey(ushort pku, ushort reader, QByteArray keyText, QString holder);
    void signalZone(ushort pku, ushort reader, ushort zone, QString person);
    void signalUpdateInfo(ushort pku, uchar kind);

private:
    friend class Writer;

    mutable std::recursive_mutex stateLock;      // std, so that thread checkers see it
    VadazStateMaps live;                         // guarded by stateLock
    int writerDepth = 0;                         // guarded by stateLock
    QList<std::function<void()>> pendingSignals; // guarded by stateLock
};

// Write access to the live state: holds the state lock while it lives. Writers nest on one thread;
// the signals queued with notify() while any of them lives are emitted, in order, once the
// outermost one ends and the lock is released. While a Writer lives, announce changes only through
// notify(), so that the order of the signals stays the order of the changes.
class VadazState::Writer
{
public:
    explicit Writer(VadazState &state);
    ~Writer();
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    VadazStateMaps &maps() { return state.live; }
    VadazStateMaps *operator->() { return &state.live; }

    template <typename... Params, typename... Args>
    void notify(void (VadazState::*signal)(Params...), Args &&...args)
    {
        state.pendingSignals.append(
            [target = &state, signal,
             values = std::make_tuple(std::decay_t<Params>(std::forward<Args>(args))...)]() {
                std::apply([&](const auto &...v) { (target->*signal)(v...); }, values);
            });
    }

private:
    VadazState &state;
};

// One byte of a device state word: the tamper code (high byte) for selector 1, else the power code;
// 0 for an address without a word.
quint8 deviceWordByte(const QMap<quint8, quint16> &words, quint8 address, quint8 selector);
