/*
 * Fills the measurement history of one console with a made-up day of values, so that charts have
 * something to show. Zones are handled one after another: a new file is opened, filled from the
 * oldest record to the newest and flushed, and the first failure ends the run.
 */
#include "DemoMeasurements.h"

#include "PackedDateTime.h"
#include "VadazADC.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace {

// 144 records of 600 seconds cover 24 hours.
constexpr int records = 144;
constexpr int stepSeconds = 600;

} // namespace

bool writeDemoMeasurements(const SimConsoleSetup &console, QString *error)
{
    const auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    VadazADC history;
    if (!history.open(console.address))
        return fail(QStringLiteral("cannot create %1").arg(VadazADC::folderPath(console.address)));
    // Taken once, so the records of all zones carry the same times.
    const QDateTime now = QDateTime::currentDateTime();
    for (const SimDevice &device : console.devices) {
        for (auto z = device.zones.cbegin(); z != device.zones.cend(); ++z) {
            const auto key = quint16(quint16(device.address) << 8 | z.key());
            if (z->adc == 0 || history.recordCount(key) > 0)
                continue;
            if (!history.openFile(key, true))
                return fail(QStringLiteral("cannot create the history of zone %1.%2").arg(device.address).arg(z.key()));
            for (int i = 0; i < records; ++i) {
                // A slow wave of at most 6 either way, shifted by the zone number so that zones
                // differ. Zone 1 starts at sin(11/18), about 0.57, which gives a drift of 3.
                const int drift = int(std::lround(6 * std::sin((i + z.key() * 11) / 18.0)));
                const auto value = quint8(std::clamp(int(z->adc) + drift, 1, 254));
                // Record 0 lies 143 steps back, 23 hours 50 minutes, and the last record falls on
                // now.
                const QDateTime at = now.addSecs(-qint64(records - 1 - i) * stepSeconds);
                if (!history.writeRecord(key, i, value, packDateTime(at)))
                    return fail(QStringLiteral("cannot write the history of zone %1.%2").arg(device.address).arg(z.key()));
            }
            if (!history.flush(key))
                return fail(QStringLiteral("cannot write the history of zone %1.%2").arg(device.address).arg(z.key()));
        }
    }
    return true;
}
