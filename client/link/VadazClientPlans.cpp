// The client's copies of the servers' plans and of the key holders' photographs, under "Cache/Base":
// each server lists its plans with the digests of their files (40), the link asks for every file whose
// local copy differs (17) and writes the chunks that come back (18); a key shown at a reader (65)
// brings the key holder's photograph when the local one is missing or differs.
//
// A chunk is written into "<file>.part", which takes the file's place once it is whole: a plan never
// shows a half-received file, and a transfer that stops leaves the previous copy, whose digest still
// differs, so the next plan list asks again.

#include "VadazClient.h"

#include "AppPaths.h"
#include "BinData.h"
#include "ConsoleRequests.h"
#include "DisplayLookups.h"
#include "LinkWorker.h"
#include "Logging.h"
#include "PlanPaths.h"
#include "PlanTabs.h"
#include "RecordStream.h"
#include "VadazCPKU.h"
#include "VadazPKU.h"
#include "bmScene.h"

#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

enum FileKind : qint8
{
    PlanImage = 1,
    PlanName = 2,
    PlanItems = 3,
    KeyPhoto = 4
};

// A device address the configuration record does not list.
constexpr quint8 noDevice = 255;
const QString partSuffix = QStringLiteral(".part");

struct PlanRecord
{
    QString uid;
    QByteArray nameDigest;
    QByteArray imageDigest;
    QMap<quint8, QByteArray> itemDigests;
};

// The whole file in place of the old one (rename replaces it in one step).
bool takePlace(const QString &part, const QString &path)
{
    return std::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) == 0;
}

} // namespace

bool VadazClient::planMessage(ClientMessage &in)
{
    switch (in.command()) {
    case ClientMessage::PlanListReply:
        planList(in);
        return true;
    case ClientMessage::FileChunk:
        fileChunk(in);
        return true;
    case ConsoleRequest::KeyEvent:
        keyEvent(in);
        return true;
    default:
        return false;
    }
}

void VadazClient::requestFile(qint8 kind, const QString &fileName, quint8 console)
{
    ClientMessage request(ClientMessage::FileRequest);
    request << kind << fileName;
    if (kind == PlanItems || kind == KeyPhoto)
        request << qint8(console);
    send(request);
}

void VadazClient::planList(ClientMessage &in)
{
    QStringList plans;
    RecordStream::readList(in.stream(), plans);
    QList<PlanRecord> records;
    while (in.isValid() && !in.atEnd()) {
        PlanRecord record;
        in >> record.uid >> record.nameDigest >> record.imageDigest >> record.itemDigests;
        if (in.isValid())
            records.append(record);
    }
    // A list that does not read whole changes nothing: no plan goes and no file is asked for.
    if (LinkWorker::damagedMessage(in, index, 0) || !planTabs)
        return;

    QMap<quint8, QStringList> &listed = planTabs->serverPlans();
    listed.insert(index, plans);
    // Only once every configured server has listed its plans is a plan none of them lists removed.
    const QList<quint8> listing = listed.keys();
    if (QSet<quint8>(listing.cbegin(), listing.cend()) == planTabs->serverIndexes()) {
        QSet<QString> kept;
        for (const QStringList &list : std::as_const(listed))
            kept.unite(QSet<QString>(list.cbegin(), list.cend()));
        const QStringList shown = planTabs->scenes().keys();
        for (const QString &uid : shown) {
            if (!kept.contains(uid))
                planTabs->removePlan(uid);
        }
    }

    for (const PlanRecord &record : std::as_const(records)) {
        const QString &uid = record.uid;
        if (!isPlanUid(uid)) {
            qCWarning(torvWarnings, "[VadazClient] Сервер %u: план с неверным именем \"%s\" пропущен",
                      unsigned(index), qUtf8Printable(uid));
            continue;
        }
        if (!QFile::exists(planNameFile(uid)))
            AppPaths::ensurePath(planDir(uid));
        const QPointer<bmScene> scene = planTabs->scenes().value(uid);
        if (scene) {
            const QList<quint16> keys = scene->pkuItems().keys();
            for (const quint16 key : keys) {
                if (quint8(key >> 8) == index && !record.itemDigests.contains(quint8(key & 0xFF)))
                    scene->removePKU(key);
            }
        }
        if (fileDigest(planNameFile(uid)) != record.nameDigest)
            requestFile(PlanName, uid);
        if (planTabs->imageHash(uid, true) != record.imageDigest)
            requestFile(PlanImage, uid);
        for (auto item = record.itemDigests.cbegin(); item != record.itemDigests.cend(); ++item) {
            const quint8 console = item.key();
            const QString path = planItemsFile(uid, index, console);
            if (item.value().isEmpty()) {
                // The server has no item file of this console: the console leaves the plan.
                if (scene && scene->pkuItems().contains(keyOf(console)))
                    scene->removePKU(keyOf(console));
                else if (QFile::exists(path))
                    QFile::remove(path);
                continue;
            }
            if (fileDigest(path) != item.value())
                requestFile(PlanItems, uid, console);
        }
    }
}

void VadazClient::fileChunk(ClientMessage &in)
{
    qint8 kind = 0;
    QString fileName;
    qint8 console = 0;
    in >> kind >> fileName;
    if (kind == PlanItems || kind == KeyPhoto)
        in >> console;
    QString path;
    switch (kind) {
    case PlanImage:
        path = isPlanUid(fileName) ? planImageFile(fileName) : QString();
        break;
    case PlanName:
        path = isPlanUid(fileName) ? planNameFile(fileName) : QString();
        break;
    case PlanItems:
        path = isPlanUid(fileName) ? planItemsFile(fileName, index, quint8(console)) : QString();
        break;
    case KeyPhoto:
        path = keyPhotoPath(fileName);
        if (!path.isEmpty()) {
            photoDigests.remove(fileName.toLatin1());
            AppPaths::ensurePath(keyPhotoDir());
        }
        break;
    default:
        break;
    }
    if (LinkWorker::damagedMessage(in, index, quint8(console)))
        return;
    if (path.isEmpty()) {
        qCWarning(torvWarnings, "[VadazClient] Сервер %u: файл %d \"%s\" не принят", unsigned(index),
                  int(kind), qUtf8Printable(fileName));
        return;
    }
    qint32 offset = 0;
    qint32 total = 0;
    QByteArray chunk;
    in >> offset >> total >> chunk;
    if (LinkWorker::damagedMessage(in, index, quint8(console)))
        return;

    QFile part(path + partSuffix);
    const qint64 held = offset == 0 ? 0 : part.size();
    // A chunk goes only where the file has reached, inside a size a file may have.
    if (offset < 0 || total < 0 || total > bindata::maxPayloadSize || offset > held ||
        qint64(offset) + chunk.size() > total) {
        qCWarning(torvWarnings, "[VadazClient] Сервер %u: часть файла %s (%d из %d) отброшена",
                  unsigned(index), qUtf8Printable(path), int(offset), int(total));
        return;
    }
    const QIODevice::OpenMode mode =
        offset == 0 ? QIODevice::WriteOnly | QIODevice::Truncate : QIODevice::ReadWrite;
    if (!part.open(mode)) {
        qCritical("[VadazClient::readyRead]: %s: %s", qUtf8Printable(part.errorString()),
                  qUtf8Printable(part.fileName()));
        return;
    }
    if (!part.seek(offset) || part.write(chunk) != chunk.size()) {
        qCritical("[VadazClient::readyRead]: %s: %s", qUtf8Printable(part.errorString()),
                  qUtf8Printable(part.fileName()));
        return;
    }
    const bool whole = part.size() == total;
    part.close();
    if (!whole)
        return;
    if (!takePlace(part.fileName(), path)) {
        qCritical("[VadazClient::readyRead]: %s: %s", qUtf8Printable(QStringLiteral("Файл не заменён")),
                  qUtf8Printable(path));
        return;
    }

    switch (kind) {
    case PlanImage:
        if (planTabs) {
            planTabs->updatePlanImage(fileName);
            planTabs->imageHash(fileName, false);
        }
        break;
    case PlanName:
        if (planTabs)
            planTabs->updatePlanName(fileName);
        break;
    case PlanItems:
        if (planTabs)
            planTabs->updatePlanPKU(fileName, keyOf(quint8(console)));
        break;
    default:
        emit signalUpdatePhoto(fileName);
        break;
    }
}

void VadazClient::keyEvent(ClientMessage &in)
{
    qint8 number = 0;
    in >> number;
    VadazPKU *console = consoleOf(quint8(number));
    if (!console)
        return;
    quint16 reader = 0;
    QByteArray key;
    QString holder;
    QByteArray digest;
    QString note;
    QString subdivision;
    QString position;
    in >> reader >> key >> holder >> digest >> note >> subdivision >> position;
    if (LinkWorker::damagedMessage(in, index, quint8(number)))
        return;
    const quint32 readerKey = quint32(console->pku) << 16 | reader;
    if (deviceTypeAt(*console, quint8(reader >> 8)) == noDevice ||
        (excludedReaders && excludedReaders->contains(readerKey)))
        return;

    // Only a key code names a photograph; any other text fetches nothing.
    const QString keyText = QString::fromLatin1(key);
    const QString path = keyPhotoPath(keyText);
    if (!digest.isEmpty() && !path.isEmpty()) {
        bool ask = true;
        if (QFile::exists(path)) {
            const auto cached = photoDigests.constFind(key);
            if (cached != photoDigests.cend()) {
                ask = cached.value() != digest;
            } else {
                const QByteArray local = fileDigest(path);
                if (local.isEmpty()) {
                    ask = false;
                } else {
                    photoDigests.insert(key, local);
                    ask = local != digest;
                }
            }
        }
        if (ask)
            requestFile(KeyPhoto, keyText, quint8(number));
    }
    emit signalKey(console->pku, reader, key, holder, note, subdivision, position);
}
