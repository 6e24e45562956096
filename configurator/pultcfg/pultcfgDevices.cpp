// The import of "[Пульт]" and "[Приборы]": the console's own state and keyboard, and every device with
// its readers, zones, outputs, executive devices, relays and notification channels. A device's element
// lines belong to the last accepted "Адрес:" line; after a refused one they are skipped.

#include "pultcfg.h"

#include "PultcfgValues.h"

using PultcfgValues::appendNew;
using PultcfgValues::number;

namespace {

quint16 elementKey(quint8 address, quint16 number)
{
    return quint16(address << 8 | (number & 0xFF));
}

} // namespace

std::optional<quint16> pultcfg::partitionOf(const QString &text) const
{
    const std::optional<quint16> p = number(text);
    return p && partitionExists(*p) ? p : std::nullopt;
}

std::optional<quint8> pultcfg::renameScenarioOf(const QString &text) const
{
    // A number without sign like every other: "-250" names no scenario.
    const std::optional<quint16> s = number(text, 0, maxRenameScenario);
    return s && renameScenarioExists(*s) ? std::optional<quint8>(quint8(*s)) : std::nullopt;
}

std::optional<quint8> pultcfg::controlScenarioOf(const QString &text) const
{
    const std::optional<quint16> c = number(text, 0, maxControlScenario);
    return c && controlScenarioExists(*c) ? std::optional<quint8>(quint8(*c)) : std::nullopt;
}

std::optional<quint16> pultcfg::newElement(QMap<quint8, QList<quint8>> &lists, const QString &number,
                                           quint8 max)
{
    const quint8 a = currentDevice;
    const std::optional<quint16> n = PultcfgValues::number(number, 1, max);
    if (a == 0 || a >= noDevice || !n || !appendNew(lists[a], quint8(*n)))
        return std::nullopt;
    return elementKey(a, *n);
}

void pultcfg::readDevice(const QString &address, const QString &type, const QString &controlScenario,
                         const QString &version, const QString &binding1, const QString &binding2,
                         const QString &description)
{
    relayAccepted = false; // partition lines before the device's first relay belong to no relay
    const std::optional<quint16> a = number(address, 1, noDevice - 1);
    const std::optional<quint16> t = number(type, 1, 255);
    // A second device at one address is refused with all its element lines.
    if (!a || !t || devType.contains(quint8(*a)) || !typeShCount.contains(quint8(*t))) {
        currentDevice = 255;
        return;
    }
    currentDevice = quint8(*a);
    devType.insert(currentDevice, quint8(*t));
    if (const std::optional<quint16> b = number(binding1, 0, 255))
        devRd1.insert(currentDevice, quint8(*b));
    if (const std::optional<quint16> b = number(binding2, 0, 255))
        devRd2.insert(currentDevice, quint8(*b));
    if (const std::optional<quint8> c = controlScenarioOf(controlScenario))
        devControl.insert(currentDevice, *c);
    devVersion.insert(currentDevice, PultcfgValues::version(version).value_or(0));
    if (!description.isEmpty())
        devDescr.insert(currentDevice, description);
}

void pultcfg::readOwnState(const QString &scenario, const QString &contactIdZone, const QString &partition,
                           const QString &description)
{
    const quint8 a = currentDevice;
    if (a >= noDevice)
        return;
    if (const std::optional<quint8> s = renameScenarioOf(scenario))
        devCustomEvents.insert(a, *s);
    if (const std::optional<quint16> z = number(contactIdZone, 0, 999))
        devCid.insert(a, *z);
    if (const std::optional<quint16> p = partitionOf(partition))
        devPart.insert(a, *p);
    if (!description.isEmpty())
        devDescr.insert(a, description);
}

void pultcfg::readReader(const QString &number, const QString &scenario, const QString &contactIdZone,
                         const QString &partition, const QString &description, const QString &controlScenario)
{
    // Keyboard 0 and readers 1 and 2, of the console too.
    const quint8 a = currentDevice;
    const std::optional<quint16> n = PultcfgValues::number(number, 0, 2);
    if (a >= noDevice || !n || !appendNew(devRd[a], quint8(*n)))
        return;
    const quint16 k = elementKey(a, *n);
    if (const std::optional<quint8> s = renameScenarioOf(scenario))
        rdCustomEvents.insert(k, *s);
    if (const std::optional<quint16> z = PultcfgValues::number(contactIdZone, 0, 1022))
        rdCid.insert(k, *z);
    if (const std::optional<quint16> p = partitionOf(partition))
        rdPart.insert(k, *p);
    if (!description.isEmpty())
        rdDescr.insert(k, description);
    // A reader's control scenario need not be defined in the file.
    if (const std::optional<quint16> c = PultcfgValues::number(controlScenario, 0, maxControlScenario))
        rdControl.insert(k, quint8(*c));
}

void pultcfg::readZone(const QString &number, const QString &partition, const QString &type,
                       const QString &scenario, const QString &contactIdZone, const QString &controlScenario,
                       const QString &description)
{
    const std::optional<quint16> k = newElement(devSh, number, 255);
    if (!k)
        return;
    if (const std::optional<quint16> p = partitionOf(partition))
        shPart.insert(*k, *p);
    shType.insert(*k, quint8(PultcfgValues::numberOr0(type, 1, 255))); // every zone has a type, 0 none
    if (const std::optional<quint8> s = renameScenarioOf(scenario))
        shCustomEvents.insert(*k, *s);
    if (const std::optional<quint16> z = PultcfgValues::number(contactIdZone, 0, 999))
        shCid.insert(*k, *z);
    if (const std::optional<quint8> c = controlScenarioOf(controlScenario))
        shControl.insert(*k, *c);
    if (!description.isEmpty())
        shDescr.insert(*k, description);
}

void pultcfg::readOutput(const QString &number, const QString &partition, const QString &type,
                         const QString &scenario, const QString &contactIdZone, const QString &description)
{
    const std::optional<quint16> k = newElement(devEx, number, noDevice - 1);
    if (!k)
        return;
    if (const std::optional<quint16> p = partitionOf(partition))
        exPart.insert(*k, *p);
    if (const std::optional<quint16> t = PultcfgValues::number(type, 0, 255))
        exType.insert(*k, quint8(*t));
    if (const std::optional<quint8> s = renameScenarioOf(scenario))
        exCustomEvents.insert(*k, *s);
    if (const std::optional<quint16> z = PultcfgValues::number(contactIdZone, 0, 2047))
        exCid.insert(*k, *z);
    // Outputs and relays of one number share their description.
    if (!description.isEmpty())
        rlDescr.insert(*k, description);
}

void pultcfg::readActuator(const QString &number, const QString &partition, const QString &scenario,
                           const QString &contactIdZone, const QString &description)
{
    // An executive device is an output without a type, listed among the outputs too.
    if (newElement(devActuator, number, noDevice - 1))
        readOutput(number, partition, QString(), scenario, contactIdZone, description);
}

void pultcfg::readRelay(const QString &controlScenario, const QString &program, const QString &delay,
                        const QString &controlTime, const QString &description)
{
    const std::optional<quint16> k = newElement(devRl, currentRelay, noDevice - 1);
    relayAccepted = k.has_value();
    if (!k)
        return;
    // A relay's control scenario need not be defined in the file.
    if (const std::optional<quint16> c = number(controlScenario, 0, maxControlScenario))
        rlScenario.insert(*k, quint8(*c));
    // Delay and control time go with the program only.
    if (const std::optional<quint16> p = number(program, 0, 255)) {
        rlProgram.insert(*k, quint8(*p));
        rlDelay.insert(*k, PultcfgValues::eighths(delay).value_or(PultcfgValues::Eighths()).value);
        rlTime.insert(*k, PultcfgValues::eighths(controlTime).value_or(PultcfgValues::Eighths()).value);
    }
    if (!description.isEmpty())
        rlDescr.insert(*k, description);
}

void pultcfg::readRelayPart(const QString &partition)
{
    // Only the relay line just taken owns the partition lines after it.
    if (!relayAccepted)
        return;
    const quint16 k = elementKey(currentDevice, number(currentRelay).value_or(0));
    const std::optional<quint16> p = number(partition);
    if (p && (partitionExists(*p) || rlScenario.contains(k)))
        appendNew(rlParts[k], *p);
}

void pultcfg::readChannel(const QString &number, const QString &partition, const QString &description)
{
    const std::optional<quint16> k = newElement(devChannel, number, 255);
    if (!k)
        return;
    if (const std::optional<quint16> p = partitionOf(partition))
        channelPart.insert(*k, *p);
    if (!description.isEmpty())
        channelDescr.insert(*k, description);
}
