// Plans and key holders' photographs for operator clients: the list of the workstation's plans with
// the digests of their files (0x27 -> 0x28) and one file cut into chunks (0x11 -> 0x12 ...). A client
// fetches a file only when its digest differs from its own copy's.

#include "VadazServer.h"

#include "KeyPhotoFile.h"
#include "PlanFiles.h"

#include <QFile>

#include <limits>

namespace {

// Data bytes of one file chunk.
constexpr qint64 fileChunkSize = 15360;

enum FileKind : qint8
{
    PlanImage = 1,
    PlanName = 2,
    PlanItem = 3,
    KeyPhoto = 4
};

} // namespace

void VadazServer::planList(qintptr id, quint8 workstation)
{
    const QStringList plans = base.workstationPlans.value(workstation);
    // Consoles the connection may not reach get no item entries, as they get no item files.
    QSet<quint8> reachable;
    const QSet<quint8> set = base.workstationConsoles.value(workstation);
    for (const quint8 console : set) {
        if (checkAccessPKU(id, console))
            reachable.insert(console);
    }

    ClientMessage reply(ClientMessage::PlanListReply);
    reply << plans;
    for (const QString &plan : plans) {
        if (!planExists(plan))
            continue;
        reply << plan << planNameHash(plan) << planImageHash(planImageDigests, plan);
        const QMap<quint8, QByteArray> items = planPkuHashes(plan, reachable);
        reply << qint32(items.size());
        for (auto it = items.cbegin(); it != items.cend(); ++it)
            reply << qint8(it.key()) << it.value();
    }
    sendToClient(id, reply.bytes(), true);
}

void VadazServer::fileRequest(qintptr id, quint8 workstation, ClientMessage &in)
{
    qint8 kind = 0;
    QString name;
    qint8 console = 0;
    in >> kind >> name;
    const bool perConsole = kind == PlanItem || kind == KeyPhoto;
    if (perConsole)
        in >> console;
    if (!in.isValid())
        return;

    // A plan is served only when it is one of the workstation's plans, a key photograph only for a key
    // code: no other text from a client becomes a path.
    const bool listedPlan = base.workstationPlans.value(workstation).contains(name) && planExists(name);
    QString path;
    switch (kind) {
    case PlanImage:
        path = listedPlan ? planImageFile(name) : QString();
        break;
    case PlanName:
        path = listedPlan ? planNameFile(name) : QString();
        break;
    case PlanItem:
        path =
            listedPlan && checkAccessPKU(id, quint8(console)) ? sPkuPath(name, quint8(console)) : QString();
        break;
    case KeyPhoto:
        path = checkAccessPKU(id, quint8(console)) ? keyPhotoFile(name) : QString();
        break;
    default:
        break;
    }
    if (path.isEmpty())
        return;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical("[VadazServer::readyRead] %s: %s", qUtf8Printable(file.errorString()),
                  qUtf8Printable(file.fileName()));
        return;
    }
    const qint64 size = file.size();
    if (size > std::numeric_limits<qint32>::max()) {
        qCritical("[VadazServer::readyRead] Файл слишком велик для передачи: %s",
                  qUtf8Printable(file.fileName()));
        return;
    }
    qint64 offset = 0;
    while (offset < size) {
        const QByteArray data = file.read(fileChunkSize);
        if (data.isEmpty())
            break;
        ClientMessage chunk(ClientMessage::FileChunk);
        chunk << kind << name;
        if (perConsole)
            chunk << console;
        chunk << qint32(offset) << qint32(size) << data;
        sendToClient(id, chunk.bytes(), true);
        offset += data.size();
    }
}
