// Fuzz target of the PultCfg import and export. Input: the bytes of a text file. A refused file leaves
// the object as new; an accepted one has a console version, stays within the record's limits (devices
// 1-127, 511 partitions, 128 groups, 1023 passwords, 90 steps a scenario) and streams back unchanged,
// and the text written of it, read and written again, reaches a fixed point of reading and writing.

#include "BinData.h"
#include "PultcfgVocabulary.h"
#include "PultcfgWriter.h"
#include "pultcfg.h"

#include <QBuffer>
#include <QDataStream>

#include <cstdint>
#include <cstdlib>

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// Set up on the first input: the name tables are globals of other files, ready only once main runs.
bool ready()
{
    static const bool done = [] {
        qInstallMessageHandler(quiet);
        bindata::registerFileVersions();
        return initPultcfgTables(QStringLiteral(TORV_PROGRAM_DIR));
    }();
    return done;
}

QByteArray streamed(const pultcfg &cfg)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(bindata::streamVersion);
    out << static_cast<const VadazData &>(cfg) << static_cast<const VadazPaswd &>(cfg);
    return bytes;
}

bool imported(pultcfg &cfg, QByteArray bytes)
{
    QBuffer buffer(&bytes);
    require(buffer.open(QIODevice::ReadOnly));
    return cfg.importText(buffer, QStringLiteral("fuzz.txt"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    require(ready());
    pultcfg cfg;
    const bool accepted = imported(cfg, QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    const QByteArray image = streamed(cfg);
    if (!accepted) {
        require(image == streamed(pultcfg()));
        return 0;
    }
    require(cfg.versionPKU > 0);
    require(cfg.partName.size() <= 511 && cfg.gpartName.size() <= 128 && cfg.pwdType.size() <= 1023);
    for (auto it = cfg.devType.cbegin(); it != cfg.devType.cend(); ++it)
        require(it.key() >= 1 && it.key() <= 127 && cfg.typeShCount.contains(it.value()));
    for (const QList<quint8> &steps : std::as_const(cfg.controlSteps))
        require(steps.size() <= 90);

    pultcfg again;
    QDataStream in(image);
    in.setVersion(bindata::streamVersion);
    in >> static_cast<VadazData &>(again) >> static_cast<VadazPaswd &>(again);
    require(in.status() == QDataStream::Ok && in.atEnd() && streamed(again) == image);

    // A record read from any file may hold what the writer leaves out (a zone-control step's blink
    // mask, say): the text written of it reaches its fixed point after one more reading.
    const QByteArray first = PultcfgWriter(cfg).bytes();
    pultcfg read;
    require(imported(read, first));
    const QByteArray second = PultcfgWriter(read).bytes();
    pultcfg reread;
    require(imported(reread, second));
    require(PultcfgWriter(reread).bytes() == second);
    return 0;
}
