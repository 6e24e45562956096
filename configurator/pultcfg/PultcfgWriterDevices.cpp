// The section "[Приборы]": every device with its own state, keyboard and readers, zones, outputs,
// executive devices, relays with their partitions, and notification channels.

#include "PultcfgFieldLine.h"
#include "PultcfgVocabulary.h"
#include "PultcfgWriter.h"
#include "pultcfg.h"

namespace {

constexpr quint8 devicesSection = 3;

QString label(quint8 kind, quint8 position)
{
    return pultcfgLabel(devicesSection, kind, position);
}

QString number(uint n)
{
    return QString::number(n);
}

} // namespace

// Every label of the section, looked up once an export.
struct PultcfgWriter::DeviceLabels
{
    // The initializers run when the struct is created, so the vocabulary tables must be built by
    // then. Blanks put in front of some labels are part of the column layout, and removing them
    // shifts the text.
    QString address = label(0, 0), type = label(0, 1), deviceControl = label(0, 2), version = label(0, 3);
    QString binding1 = label(0, 4), binding2 = label(0, 5), deviceText = QLatin1Char(' ') + label(0, 6);
    QString state = label(1, 0), stateScenario = QLatin1String("  ") + label(1, 1), statePart = label(1, 2);
    QString stateCid = label(1, 3);
    // Readers share the keyboard's labels for scenario, partition, identifier and text, taken from
    // kind 2. For a reader, kind 3 supplies just the number label and the control label.
    QString keyboard = label(2, 0), readerScenario = QLatin1String("  ") + label(2, 1),
            readerPart = label(2, 2);
    QString readerCid = label(2, 3), readerText = label(2, 4), reader = label(3, 0),
            readerControl = label(3, 5);
    QString zone = label(4, 0), zonePart = label(4, 1), zoneType = label(4, 2), zoneScenario = label(4, 3);
    QString zoneCid = label(4, 4), zoneControl = label(4, 5), zoneText = label(4, 6);
    QString output = label(5, 0), outputPart = label(5, 1), outputType = label(5, 2),
            outputScenario = label(5, 3);
    QString outputCid = label(5, 4), outputText = label(5, 5);
    QString actuator = label(6, 0), actuatorPart = label(6, 1), actuatorScenario = label(6, 2);
    QString actuatorCid = label(6, 3), actuatorText = label(6, 4);
    // relayControl starts empty because its label depends on the console's version; writeDevices
    // fills it before the first device is written.
    QString relay = label(7, 0), relayControl, program = label(7, 2), delay = label(7, 3);
    QString controlTime = label(7, 4), relayText = label(7, 5), relayPart = label(8, 0);
    QString channel = label(9, 0), channelPart = label(9, 1), channelText = label(9, 2);
};

void PultcfgWriter::writeDevices()
{
    header(devicesSection);
    DeviceLabels labels;
    // Consoles from version 2.05 on name the relay's scenario as a control scenario.
    labels.relayControl = label(7, r.versionPKU > 204 ? 6 : 1);
    for (auto it = r.devType.cbegin(); it != r.devType.cend(); ++it)
        writeDevice(it.key(), labels);
    endLine();
}

// Writes one device as a block: its own line, its state, then readers, zones, outputs, executive
// devices, relays and channels. The block has no closing line, so the next device's line ends it.
// Maps of parts are searched by device address in the high byte and part number in the low byte.
void PultcfgWriter::writeDevice(quint8 a, const DeviceLabels &l)
{
    const QLatin1String commaBlank(", ");
    PultcfgFieldLine device;
    device.add(true, l.address, number(a), 6);
    // Type 0, control 255 and version 0 mean "not set". A missing entry falls back to the same
    // value, so both cases leave the field out.
    const quint8 type = r.devType.value(a);
    device.add(type != 0, l.type, number(type), 5);
    const quint8 control = r.devControl.value(a, 255);
    device.add(control != 255, l.deviceControl, number(control), 5);
    const quint16 version = r.devVersion.value(a, 0);
    device.add(version != 0, l.version, pultcfg::versionText(version), 7);
    // The two bindings are tested by presence, not by value, so a stored 0 is written.
    device.add(r.devRd1.contains(a), l.binding1, number(r.devRd1.value(a)), 5, commaBlank);
    device.add(r.devRd2.contains(a), l.binding2, number(r.devRd2.value(a)), 5, commaBlank);
    const QString description = r.devDescr.value(a);
    device.addQuoted(!description.isEmpty(), l.deviceText,
                     description.isEmpty() ? QString() : quoted(description));
    device.writeTo(out);
    endLine();

    // The state line goes out for every device, with the address alone when nothing else is
    // stored. It reads the same maps that writeConsole reads under address 0 for the console
    // itself.
    PultcfgFieldLine state;
    state.add(true, l.state, number(a), 5);
    state.add(r.devCustomEvents.contains(a), l.stateScenario, number(r.devCustomEvents.value(a)), 5);
    state.add(r.devPart.contains(a), l.statePart, number(r.devPart.value(a)), 7);
    state.add(r.devCid.contains(a), l.stateCid, number(r.devCid.value(a)));
    out += QLatin1String("  ");
    state.writeTo(out);
    endLine();

    // The low byte is zero here, so OR-ing in a part number cannot disturb the address. Device 3
    // with reader 2 gives 0x0302, which is 770.
    const quint16 base = quint16(a << 8);
    for (const quint8 n : r.devRd.value(a)) {
        const quint16 k = base | n;
        PultcfgFieldLine reader;
        if (n == 0) // the keyboard has no number: its label alone, then ", " when a field follows
            reader.add(true, l.keyboard, QString(), 0, commaBlank, QLatin1String());
        else
            reader.add(true, l.reader, number(n), 0, QLatin1String(",   "));
        // Reader fields are tested by presence, so a stored 0 is written, unlike the zone fields
        // below, which have values that mean "not set".
        reader.add(r.rdCustomEvents.contains(k), l.readerScenario, number(r.rdCustomEvents.value(k)), 5);
        reader.add(r.rdPart.contains(k), l.readerPart, number(r.rdPart.value(k)), 7);
        reader.add(r.rdCid.contains(k), l.readerCid, number(r.rdCid.value(k)), 7);
        reader.add(r.rdControl.contains(k), l.readerControl, number(r.rdControl.value(k)), 5);
        const bool described = r.rdDescr.contains(k); // an empty description too
        reader.addQuoted(described, l.readerText, described ? quoted(r.rdDescr.value(k)) : QString());
        out += QLatin1String("  ");
        reader.writeTo(out);
        endLine();
    }

    // For a zone, partition 0, type 0, scenario 255, identifier 65535 and control 255 mean "not
    // set". An entry holding such a value is left out just like a missing one, so the text does
    // not tell the two apart.
    for (const quint8 n : r.devSh.value(a)) {
        const quint16 k = base | n;
        PultcfgFieldLine zone;
        zone.add(true, l.zone, number(n), 6);
        zone.add(r.shPart.value(k, 0) != 0, l.zonePart, number(r.shPart.value(k)), 7);
        zone.add(r.shType.value(k, 0) != 0, l.zoneType, number(r.shType.value(k)), 5);
        zone.add(r.shCustomEvents.value(k, 255) != 255, l.zoneScenario, number(r.shCustomEvents.value(k)), 5);
        zone.add(r.shCid.value(k, 65535) != 65535, l.zoneCid, number(r.shCid.value(k)), 7);
        zone.add(r.shControl.value(k, 255) != 255, l.zoneControl, number(r.shControl.value(k)), 5);
        const QString text = r.shDescr.value(k);
        zone.addQuoted(!text.isEmpty(), l.zoneText, text.isEmpty() ? QString() : quoted(text));
        out += QLatin1String("  ");
        zone.writeTo(out);
        endLine();
    }

    // Outputs, then executive devices (outputs without a type), each with the output's fields.
    const QList<quint8> actuators = r.devActuator.value(a);
    // Numbers that are also listed in devActuator are taken out here, or they would be written
    // twice. With devEx 1, 2, 3 and devActuator 3, outputs 1 and 2 go out first, then executive
    // device 3.
    QList<quint8> outputs;
    for (const quint8 n : r.devEx.value(a)) {
        if (!actuators.contains(n))
            outputs.append(n);
    }
    for (const bool isActuator : {false, true}) {
        for (const quint8 n : isActuator ? actuators : outputs) {
            const quint16 k = base | n;
            PultcfgFieldLine output;
            output.add(true, isActuator ? l.actuator : l.output, number(n), 6);
            output.add(r.exPart.value(k, 0) != 0, isActuator ? l.actuatorPart : l.outputPart,
                       number(r.exPart.value(k)), 7);
            // An executive device gets no type field even if exType holds a value for its key.
            output.add(!isActuator && r.exType.value(k, 0) != 0, l.outputType, number(r.exType.value(k)), 5);
            // The "not set" value is 65535 here, while a zone's scenario uses 255; the two tests
            // are not interchangeable.
            output.add(r.exCustomEvents.value(k, 65535) != 65535,
                       isActuator ? l.actuatorScenario : l.outputScenario, number(r.exCustomEvents.value(k)),
                       5);
            output.add(r.exCid.value(k, 65535) != 65535, isActuator ? l.actuatorCid : l.outputCid,
                       number(r.exCid.value(k)), 7);
            // The text is taken from rlDescr, the map the relay loop below reads with the same
            // kind of key. An output and a relay with the same number on one device therefore show
            // the same text.
            const QString text = r.rlDescr.value(k);
            output.addQuoted(!text.isEmpty(), isActuator ? l.actuatorText : l.outputText,
                             text.isEmpty() ? QString() : quoted(text));
            out += QLatin1String("  ");
            output.writeTo(out);
            endLine();
        }
    }

    for (const quint8 n : r.devRl.value(a)) {
        const quint16 k = base | n;
        PultcfgFieldLine relay;
        relay.add(true, l.relay, number(n), 6);
        // Scenario 255 means "not set", so scenario 0 is written.
        relay.add(r.rlScenario.value(k, 255) != 255, l.relayControl, number(r.rlScenario.value(k)), 5);
        // Delay and control time go out with the program only.
        const quint8 program = r.rlProgram.value(k, 255);
        // These three fields stand or fall together: with program 255 or none, a stored delay or
        // control time is left out. With a program, a missing delay or time is read as 0 and still
        // written, so the line has both.
        relay.add(program != 255, l.program, number(program), 5);
        relay.add(program != 255, l.delay, pultcfg::eighthsText(r.rlDelay.value(k)), 9, commaBlank);
        relay.add(program != 255, l.controlTime, pultcfg::eighthsText(r.rlTime.value(k)), 9, commaBlank);
        const QString text = r.rlDescr.value(k);
        relay.addQuoted(!text.isEmpty(), l.relayText, text.isEmpty() ? QString() : quoted(text));
        out += QLatin1String("  ");
        relay.writeTo(out);
        endLine();
        // A relay's partitions follow its line at once, indented by four blanks, because they name
        // no relay themselves and belong to the one above.
        for (const quint16 p : r.rlParts.value(k)) {
            out += QLatin1String("    ") + l.relayPart + QLatin1Char(' ') + number(p);
            endLine();
        }
    }

    // A channel is written even when it has neither partition nor text, so its number survives;
    // partition 0 means "not set".
    for (const quint8 n : r.devChannel.value(a)) {
        const quint16 k = base | n;
        PultcfgFieldLine channel;
        channel.add(true, l.channel, number(n), 6);
        channel.add(r.channelPart.value(k, 0) != 0, l.channelPart, number(r.channelPart.value(k)), 7);
        const QString text = r.channelDescr.value(k);
        channel.addQuoted(!text.isEmpty(), l.channelText, text.isEmpty() ? QString() : quoted(text));
        out += QLatin1String("  ");
        channel.writeTo(out);
        endLine();
    }
}
