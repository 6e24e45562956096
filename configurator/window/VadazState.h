#pragma once

#include "VadazData.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QtGlobal>

// The configurator's classes that share a name with the server's and the operator client's live in
// this namespace: those programs' classes come with the common library every program links.
namespace TorvSetup {

// The configurator's view of one console's state: the configuration record with the console's number.
// The configurator polls no console, so the state tables the partition and aggregate tables read stay
// empty and the state signals are never emitted; they are here so those tables read a console the way
// the operator client's do.
class VadazState : public QObject, public virtual VadazData
{
    Q_OBJECT
public:
    explicit VadazState(QObject *parent = nullptr);
    ~VadazState() override;

    quint16 pku = 0; // the console number, set when the console's files are loaded

    QMap<quint16, quint8> partState;  // partition or partition group -> state code
    QMap<quint16, quint8> shState;    // zone key -> state code
    QMap<quint16, quint8> rlState;    // relay key -> state code
    QMap<quint8, quint8> deviceTable; // device address -> reported type
    QMap<quint8, quint8> deviceState; // device address -> state code
    quint16 pkuState = 0;             // the console's state word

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
    void signalKey(ushort pku, ushort reader, const QByteArray &code, const QString &person);
    void signalZone(ushort pku, ushort reader, ushort zone, const QString &person);
    void signalUpdateInfo(ushort pku, uchar kind);
};

} // namespace TorvSetup
