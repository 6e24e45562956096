/*
 * Loads the event and relay name tables into process-wide variables, and turns one raw measurement
 * byte of a device into a text with its unit. The two jobs share no data: the conversions work
 * from constants and their arguments alone. adcValueText is their entry; it first singles out the
 * zones that carry the device's own measurement, then picks a formula by device type, and a small
 * formatter adds the unit. Many formulas test for raw 0 first, because it would divide by zero or
 * give a misleading number.
 */
#include "VadazStatic.h"

#include <QDir>

#include <cmath>

namespace VadazStatic {

NameTables nameTables;
QMap<quint16, QString> relayStateTexts;

bool loadNameTables(const QString &dataDir, QString *failedFile)
{
    const QDir dir(dataDir);
    // Both files are read into this local copy, so a failure in the second cannot leave the shared
    // tables half replaced.
    NameTables loaded;
    const QString events = dir.filePath(NameTables::eventsFile);
    const QString rele = dir.filePath(NameTables::releFile);
    // The relay file is read only once the event file has loaded, so at most one name is reported.
    const QString failed = !NameTables::loadEvents(events, loaded) ? events
                           : !NameTables::loadRele(rele, loaded)   ? rele
                                                                   : QString();
    if (!failed.isEmpty()) {
        if (failedFile)
            *failedFile = failed;
        return false;
    }
    nameTables = loaded;
    relayStateTexts = loaded.releTexts;
    // insert replaces an entry with the same key, so these three win over names from the file;
    // nameTables.releTexts keeps the file's own.
    relayStateTexts.insert(1, QStringLiteral("Включено"));
    relayStateTexts.insert(2, QStringLiteral("Выключено"));
    relayStateTexts.insert(3, QStringLiteral("Мигает"));
    return true;
}

bool nameTablesLoaded()
{
    // Judged by the event texts alone, so an event file without texts would still count as not
    // loaded.
    return !nameTables.eventTexts.isEmpty();
}

const QMap<quint8, quint8> &firstZonePairs()
{
    static const QMap<quint8, quint8> table{{2, 21}, {3, 1}, {4, 5}, {26, 21}, {34, 11}};
    return table;
}

quint8 firstZonePair(quint8 deviceType)
{
    return firstZonePairs().value(deviceType, 255);
}

namespace {

// Halves away from zero.
double nearest(double x)
{
    return std::round(x);
}

const QString &openCircuit()
{
    static const QString text = QStringLiteral("Обрыв");
    return text;
}

QString volts(double v)
{
    return QStringLiteral("%1 В").arg(QString::number(v));
}

// QString::number keeps six significant digits and drops trailing zeros, which hides binary
// residue: 1.1 - 1 prints as 0.1.
QString amperes(double v)
{
    return QStringLiteral("%1 А").arg(QString::number(v));
}

QString kiloOhms(double v)
{
    return QStringLiteral("%1 кОм").arg(QString::number(v));
}

QString ohms(double v)
{
    // The cast cuts the fraction off, so callers round first.
    return QStringLiteral("%1 Ом").arg(QString::number(qint64(v)));
}

QString integerVolts(double v)
{
    return QStringLiteral("%1 В").arg(QString::number(qint64(v)));
}

// A loop resistance read through a divider: open circuit at 0.
QString loopResistance(quint8 raw, double numerator, double rounding, double offset)
{
    if (raw == 0)
        return openCircuit();
    // The quotient is in tenths of a kiloohm and the offset in whole ones. With numerator 2700,
    // rounding 0.05 and offset 1, raw 27 gives 100.55, cut to 100, then 10 - 1 = 9 кОм.
    return kiloOhms(std::trunc(numerator / raw + rounding + 0.5) / 10 - offset);
}

// The device's own supply voltage, or its temperature for types 38 and 39.
QString ownValue(quint8 deviceType, quint8 raw)
{
    if (deviceType == 38 || deviceType == 39)
        return QStringLiteral("%1 C").arg(raw);
    double factor = 1.32;
    switch (deviceType) {
    case 2:
        factor = 1.34;
        break;
    case 9:
        factor = 1.58;
        break;
    case 15:
        factor = 1.2;
        break;
    case 16:
        factor = 0.76;
        break;
    case 34:
        factor = 1.35;
        break;
    default:
        break;
    }
    // Rounded to tenths of a volt: raw 100 with factor 1.32 gives 132.05, so 13.2 В.
    double v = nearest(factor * raw + 0.05) / 10;
    // Raw values 1 to 29 are shown as whole volts unscaled: 12 gives 12 В, not 1.6 В.
    if (raw < 30 && v != 0 && v < 9.0)
        v = raw;
    return volts(v);
}

// Loop resistance of type 2 from firmware 3.00 on, piecewise linear in the raw value.
QString type2Resistance(quint8 raw)
{
    if (raw <= 3)
        return openCircuit();
    // From 230 on the first segment's line would fall below zero.
    if (raw >= 230)
        return QStringLiteral("0 Ом");
    struct Segment
    {
        quint8 from;
        double slope;
        double intercept;
        bool kilo;
    };
    // Ordered by falling lower bound, since the first match wins. Lines marked kilo yield tenths
    // of a kiloohm, the others ohms: raw 120 gives 995 Ом, raw 119 gives 10 tenths, so 1 кОм.
    static const Segment segments[] = {
        {147, -6.77605893959112, 1555.00751437807, false},
        {120, -16.2690795559667, 2947.13933857539, false},
        {98, -0.162690795559667, 29.4713933857539, true},
        {66, -0.365465542521994, 49.1616917155425, true},
        {49, -0.736617647058823, 73.5972058823529, true},
        {39, -1.20345454545455, 96.5652727272727, true},
        {32, -1.93607142857143, 125.021071428571, true},
        {23, -3.31963636363636, 167.374363636364, true},
        {14, -7.448, 258.18, true},
        {10, -17.474, 396.581, true},
        {7, -37.34, 580.99, true},
        {4, -90.16, 905.31, true},
    };
    for (const Segment &s : segments) {
        if (raw >= s.from) {
            const double value = nearest(s.slope * raw + s.intercept);
            return s.kilo ? kiloOhms(value / 10) : ohms(value);
        }
    }
    return openCircuit();
}

QString type14Value(quint8 zone, quint8 raw, quint16 version)
{
    // Version 0 means unknown and is converted like 3.00 to 3.99.
    if (version != 0 && (version < 300 || version > 399))
        return QString();
    if (zone >= 1 && zone <= 3)
        return loopResistance(raw, 2808, 0, 1);
    if (zone >= 4 && zone <= 6) {
        // The divisor turns negative from raw 239 on, which reads as an open circuit; raw 100
        // gives 1000 / 73.4, rounded to 14, so 1.4 кОм. Here raw 0 is 0 кОм, unlike zones 1 to 3.
        const double d = -0.53 * raw + 126.4;
        return d > 0 ? kiloOhms(nearest(raw * 10 / d) / 10) : openCircuit();
    }
    if (zone == 7)
        return raw == 0 ? QStringLiteral("0 В") : volts(std::trunc(raw * 11.1465 + 0.5) / 10);
    if (zone == 8)
        return raw == 0 ? QStringLiteral("0 В") : volts(std::trunc(raw * 1.20893719806763 + 0.5) / 10);
    return QString();
}

// Power supplies of types 33, 38, 39, 54 and 55: output voltages, load current, mains voltage.
QString type33Value(quint8 zone, quint8 raw)
{
    switch (zone) {
    case 1:
    case 3:
    case 4:
        // Without the test, raw 0 would show -0.07 В.
        return raw == 0 ? QStringLiteral("0 В") : volts((raw - 1) * 0.07);
    case 2:
        return raw == 0 ? QStringLiteral("0 А") : amperes(raw * 0.02 - 0.01);
    case 5:
        // The mains reading falls as raw rises: raw 49 gives 260 - 35 = 225 В. Raw 0 would
        // otherwise show 259 В.
        return raw == 0 ? QStringLiteral("0 В") : integerVolts(nearest((raw + 1) * (-0.7) + 260));
    default:
        return QString();
    }
}

QString type38Value(quint8 deviceType, quint8 zone, quint8 raw)
{
    // Type 39 doubles the output voltages only: raw 190 is 13.68 В for type 38 and 27.36 В for
    // type 39.
    const int m = deviceType == 38 ? 1 : 2;
    switch (zone) {
    case 1:
    case 3:
    case 4:
        return raw == 0 ? QStringLiteral("0 В") : volts(nearest(m * raw * 7.2) / 100);
    case 2:
        return raw == 0 ? QStringLiteral("0 А") : amperes(std::trunc(raw * 2.5 + 0.5) / 100);
    case 5:
        // Raw 139 still gives 133 В; from 140 on the result is 0 В.
        return raw == 0 ? QStringLiteral("0 В") : integerVolts(raw < 140 ? 272 - raw : 0);
    default:
        return QString::number(raw);
    }
}

QString type54Value(quint8 deviceType, quint8 zone, quint8 raw, quint16 version)
{
    const int m = deviceType == 54 ? 1 : 2;
    switch (zone) {
    case 1:
    case 3:
    case 4:
    case 5:
        return raw == 0 ? QStringLiteral("0 В") : volts(nearest(m * raw * 6.048) / 100);
    case 2:
        return raw == 0 ? QStringLiteral("0 А") : amperes(std::trunc(raw * 6.335 + 0.5) / 100);
    case 6: {
        if (raw == 0 || raw > 200)
            return QStringLiteral("0 В");
        // An unknown version, 0, takes the later formula. Raw 100 gives 187 В up to version 1.09
        // and 213 В otherwise.
        const bool early = version >= 1 && version <= 109;
        return integerVolts(early ? nearest(-0.6 * raw + 247) : nearest(-0.77 * raw + 290));
    }
    default:
        return QString::number(raw);
    }
}

} // namespace

QString adcValueText(quint8 deviceType, quint8 zone, quint8 raw, quint16 deviceVersion)
{
    // Held as int so that 255 + 1 does not wrap to zone 0. This test precedes the switch, so zones
    // 21 and 22 of type 2 never reach the resistance formulas.
    const int first = firstZonePair(deviceType);
    if (zone == 0 || zone == first || zone == first + 1)
        return ownValue(deviceType, raw);

    switch (deviceType) {
    case 1:
        return loopResistance(raw, 4700, 0.05, 1);
    case 2:
        // An unknown version, 0, also takes the divider formula.
        if (deviceVersion < 300)
            return loopResistance(raw, 2700, 0.05, 1);
        return type2Resistance(raw);
    case 4:
        return loopResistance(raw, 2800, 0.05, 1);
    case 11:
    case 26:
        return loopResistance(raw, 2700, 0.05, 1);
    case 14:
        return type14Value(zone, raw, deviceVersion);
    case 16:
        return loopResistance(raw, 13600, 0.05, 3);
    case 33:
        return type33Value(zone, raw);
    case 34:
        return loopResistance(raw, 2810, 0.05, 1);
    case 38:
    case 39:
        return type38Value(deviceType, zone, raw);
    case 54:
    case 55:
        return type54Value(deviceType, zone, raw, deviceVersion);
    default:
        return QString();
    }
}

} // namespace VadazStatic
