#include "ControllerFixtures.h"

#include "KeyCode.h"
#include "SkdMessage.h"

namespace ControllerFixtures {

QByteArray typedCode(int n)
{
    return keyCodeFromInput(QStringLiteral("%1").arg(n, 10, 10, QLatin1Char('0')), true);
}

VadazDevice::Timings quickTimings()
{
    VadazDevice::Timings t;
    t.serialSearchAnswerMs = 40;
    t.udpSearchAnswerMs = 40;
    t.answerMs = 150;
    t.pollSliceMs = 5;
    t.pauseAfterAnswerMs = 2;
    t.reopenMs = 50;
    t.reopenSliceMs = 10;
    return t;
}

SimKey simKey(const QByteArray &text, quint8 typeByte, quint8 level, const QDate &start, const QDate &end)
{
    SimKey k;
    k.code = keyCodeBytes(text);
    k.level = typeByte;
    k.type = level;
    k.start = start;
    k.end = end;
    return k;
}

SimDevice controller(quint8 address, int count, quint16 version, quint16 capacity)
{
    static constexpr quint8 typeBytes[] = {0x00, 0x03, 0x24};
    SimDevice d;
    d.address = address;
    d.type = 16;
    d.version = version;
    d.keyStore = true;
    d.keyCapacity = capacity;
    for (int n = 1; n <= count; ++n) {
        const QByteArray text = QByteArray::number(n, 16).rightJustified(4, '0') + QByteArray("000000000001");
        const bool period = n % 3 == 0;
        d.keys.append(simKey(text, typeBytes[n % 3], quint8(n % 100),
                             period ? QDate(2024, 1, n % 28 + 1) : QDate(),
                             period ? QDate(2030, 12, 31) : QDate()));
    }
    d.keyCount = quint16(count);
    return d;
}

QByteArray keyListOf(const SimDevice &device)
{
    SkdMessage::DeviceKeyList list;
    for (int i = 0; i < device.keyCount && i < device.keys.size(); ++i) {
        const SimKey &k = device.keys.at(i);
        list.codes.append(k.code);
        list.types.append(k.level);
        list.levels.append(k.type);
        list.startDates.append(k.start);
        list.endDates.append(k.end);
    }
    return list.encode();
}

} // namespace ControllerFixtures
