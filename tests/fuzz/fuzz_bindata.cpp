// Fuzz target of the data-file loader. Input: the expected file type, then the file's bytes. Checks
// that a file is either refused or yields a non-empty payload that saves and loads back unchanged.

#include "BinData.h"

#include <cstdint>
#include <cstdlib>

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

const bool ready = [] {
    qInstallMessageHandler(quiet);
    bindata::registerFileVersions();
    return true;
}();

void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    require(ready);
    if (size == 0)
        return 0;
    const quint8 type = data[0];
    const QByteArray image(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const QString name = QStringLiteral("fuzz.bin");

    QByteArray payload;
    qint64 stamp = 0;
    const int result = bindata::decodeBinFile(image, name, type, payload, stamp);
    if (result == 0)
        return 0;
    require(result == image.size() && !payload.isEmpty() && payload.size() <= bindata::maxPayloadSize);

    QByteArray again;
    qint64 againStamp = 0;
    const QByteArray saved = bindata::encodeBinFile(type, payload, stamp);
    require(bindata::decodeBinFile(saved, name, type, again, againStamp) == saved.size());
    require(again == payload && (stamp == 0 || againStamp == stamp));
    return 0;
}
