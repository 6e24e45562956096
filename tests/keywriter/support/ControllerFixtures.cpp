#include "ControllerFixtures.h"

#include "ControllerBus.h"
#include "DataKeys.h"
#include "KeyCode.h"
#include "SkdMessage.h"

#include <QTest>

namespace ControllerFixtures {

QByteArray typedCode(int n)
{
    return keyCodeFromInput(QStringLiteral("%1").arg(n, 10, 10, QLatin1Char('0')), true);
}

VadazDevice::Timings quickTimings()
{
    // The simulator answers from the test's own event loop: on a loaded machine an answer can take
    // tens of milliseconds, and a search or read must not take that for silence.
    VadazDevice::Timings t;
    t.serialSearchAnswerMs = 200;
    t.udpSearchAnswerMs = 200;
    t.answerMs = 500;
    t.pollSliceMs = 5;
    t.pauseAfterAnswerMs = 2;
    t.reopenMs = 50;
    t.reopenSliceMs = 10;
    // The simulator holds answers back for as long as a test wants, and a loaded machine stretches a
    // test: what a link owes stays in doubt for the whole test unless the test shortens this.
    t.owedAnswerMs = 600000;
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

ControllerFault ownAnswerBehindLate(quint8 address)
{
    ControllerFault fault(ControllerFault::Late, 1, ControllerBus::readKey, 40);
    fault.address = address;
    return fault;
}

void addReleaseRows()
{
    QTest::addColumn<int>("releaseAt");
    for (const int record : {1, 10, 50})
        QTest::addRow("ahead of record %d", record) << record;
}

bool waitNothingOwed(const VadazDevice &link, quint8 controller, const QElapsedTimer &since)
{
    return QTest::qWaitFor(
        [&] {
            return !link.answersInDoubt(controller) && since.hasExpired(VadazDevice::Timings().owedAnswerMs);
        },
        60000);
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

const QByteArray keyA("1000000000000001");
const QByteArray keyB("2000000000000001");
const QByteArray keyC("3000000000000001");
const QByteArray keyD("4000000000000001");
const QByteArray keyE("1234");

QList<SimKey> sampleKeys()
{
    return {simKey(keyA, 0x00, 1), simKey(keyB, 0x03, 2, QDate(2024, 1, 1), QDate(2024, 12, 31)),
            simKey(keyC, 0x24, 3), simKey(keyD, 0x05, 4)};
}

bool editSampleKeys(DataKeys &keys)
{
    return keys.setKey(keyA, 1, 0, false, false, {}, {}) && keys.setKey(keyC, 3, 2, false, false, {}, {}) &&
           keys.setKey(keyD, 4, 3, false, false, {}, {}) &&
           keys.setKey(keyE, 9, 1, true, true, QDate(2025, 5, 1), QDate(2026, 4, 30));
}

} // namespace ControllerFixtures
