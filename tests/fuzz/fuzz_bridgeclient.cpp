// Fuzz target of the bridge client's readers: every message a connector may send. Input: messages,
// each a 16-bit big-endian length and that many bytes, handed one after another to the bridge client
// of a network console (connector console 9) whose journals live in a temporary folder. Checks that
// nothing crashes or allocates past the message, that a journal only grows by what one block could
// carry, and that it only shrinks by being emptied.

#include "AppPaths.h"
#include "BinData.h"
#include "VadazClientL.h"
#include "VadazPKUnet.h"

#include <QTemporaryDir>
#include <QtEndian>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

struct Listener
{
    Listener()
    {
        qInstallMessageHandler(quiet);
        AppPaths::setDataDir(dir.path());
        bindata::registerFileVersions();
        console.open(5);
        client.setRemoteConsole(9);
        console.bridgeClient = &client;
    }
    QTemporaryDir dir;
    VadazPKUnet console;
    VadazClientL client{&console};
};

void checkGrowth(int before, int after, qsizetype messageSize)
{
    require(after == 0 || after >= before);
    // Each entry of a block takes at least its 4-byte length.
    require(after - before <= messageSize / 4);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const auto listener = std::make_unique<Listener>();
    VadazPKUnet &console = listener->console;
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t length = qFromBigEndian<quint16>(data + at);
        at += 2;
        const QByteArray message(reinterpret_cast<const char *>(data + at),
                                 qsizetype(std::min(length, size - at)));
        at += size_t(message.size());
        const int events = console.events.count();
        const int alarms = console.alarms.count();
        listener->client.readyRead(message);
        checkGrowth(events, console.events.count(), message.size());
        checkGrowth(alarms, console.alarms.count(), message.size());
    }
    return 0;
}
