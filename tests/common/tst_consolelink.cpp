/*
 * Checks the console link from packing to reading: packFrame builds the wire bytes, a
 * FrameReceiver takes them in pieces, and the frame it hands back must equal the one sent. On the
 * wire a raw FF comes first, then three header bytes and their crc8, then, when there is data, a
 * length byte, the payload and a crc16. The receiver keeps its state between calls, so most cases
 * differ in where the bytes are cut or what precedes them. The default role hands on one answer
 * until clear(); the Console role hands on buffered requests one per call.
 */
#include "ConsoleCrc.h"
#include "ConsoleFrame.h"
#include "FrameReceiver.h"

#include <QRandomGenerator>
#include <QTest>

// The macro specialises a Qt template, so it stands at global scope and ahead of the first
// addColumn or QFETCH of the type.
Q_DECLARE_METATYPE(FrameReceiver::Role)

namespace {

// fromHex skips characters that are no hex digits, so the literals can be spaced byte by byte.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

using Chunks = QList<QByteArray>;

// Feeds the chunks one by one; returns the index of the call that completed a frame (-1 when none did)
// and fails when a second call completes one.
int feed(FrameReceiver &rx, const Chunks &chunks)
{
    int completedAt = -1;
    for (int i = 0; i < chunks.size(); ++i) {
        if (rx.receiveFrame(chunks.at(i))) {
            if (completedAt >= 0) {
                qWarning("a second frame was handed on at chunk %d", i);
                // Neither an index nor the -1 for "none", so the caller's comparison fails
                // whatever it expected.
                return -2;
            }
            completedAt = i;
        }
    }
    return completedAt;
}

// Random bytes that hold no frame of their own.
QByteArray noise(QRandomGenerator &random, int size)
{
    // Draws again until a receiver finds nothing. A frame formed by chance would otherwise be
    // handed on in place of the one the test sent.
    for (;;) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char &b : bytes)
            b = char(random.bounded(256));
        // A new receiver for each draw, so that bytes of a rejected draw cannot join up with the
        // next.
        FrameReceiver probe;
        if (!probe.receiveFrame(bytes))
            return bytes;
    }
}

// The last piece may be shorter: 11 bytes in steps of 3 give 3, 3, 3 and 2. The step must be
// positive, or the loop never ends; empty input gives no chunks.
Chunks splitEvery(const QByteArray &bytes, int step)
{
    Chunks out;
    for (int i = 0; i < bytes.size(); i += step)
        out.append(bytes.mid(i, step));
    return out;
}

} // namespace

// Qt Test runs a slot once for each row filled in by the slot of the same name with _data
// appended, so the two must be renamed together.
class TestConsoleLink : public QObject
{
    Q_OBJECT
private slots:
    void checksums();
    void workedExamples_data();
    void workedExamples();
    void unescape_data();
    void unescape();
    void oversizedPayloadIsNotFramed();
    void answers_data();
    void answers();
    void oneAnswerPerRequest();
    void requestsComeOutOneByOne();
    void randomFramesSurviveNoiseAndSplits_data();
    void randomFramesSurviveNoiseAndSplits();
};

void TestConsoleLink::checksums()
{
    // The customary check string for CRCs: CRC-8/MAXIM gives A1 for it and CRC-16/ARC gives BB3D.
    const QByteArray digits("123456789");
    QCOMPARE(crc8(digits.constData(), 9), quint8(0xA1));
    QCOMPARE(crc16(digits), quint16(0xBB3D));
    // Starting from 0 also means that zero bytes sum to 0, which is why all-zero frames have rows
    // of their own in answers_data.
    QCOMPARE(crc8(digits.constData(), 0), quint8(0));
    QCOMPARE(crc16(digits.constData(), 0), quint16(0));

    // First and last entries of the published tables.
    QCOMPARE((QList<int>{crc8Table[1], crc8Table[2], crc8Table[3], crc8Table[254], crc8Table[255]}),
             (QList<int>{0x5E, 0xBC, 0xE2, 0x6B, 0x35}));
    QCOMPARE((QList<int>{crc16Table[1], crc16Table[2], crc16Table[3], crc16Table[254], crc16Table[255]}),
             (QList<int>{0xC0C1, 0xC181, 0x0140, 0x8081, 0x4040}));
}

void TestConsoleLink::workedExamples_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("body");
    // The "command" row reads: start FF, header 01 05 07, crc8 D7 over those three bytes, length
    // 03, payload 07 01 01, and crc16 D571 over length and payload, low byte first.
    QTest::addColumn<QByteArray>("wire");

    QTest::addColumn<FrameReceiver::Role>("reader");

    // A console reads the two commands; type 7 without a data part is header-only to the server only.
    QTest::newRow("command") << hex("01 05 07") << hex("07 01 01") << hex("01 05 07 D7 03 07 01 01 71 D5")
                             << hex("FF 01 05 07 D7 03 07 01 01 71 D5") << FrameReceiver::Role::Console;
    // Length and checksums are taken before stuffing: the length stays 03 although FF takes two
    // bytes on the wire. FE goes out as FE 02 and FF as FE 01, so the 10 body bytes become 12
    // after the start byte.
    QTest::newRow("stuffed") << hex("02 FE 07") << hex("07 FF 03") << hex("02 FE 07 89 03 07 FF 03 B0 74")
                             << hex("FF 02 FE 02 07 89 03 07 FE 01 03 B0 74") << FrameReceiver::Role::Console;
    // Same header and same D7 as the first row; the reader's role decides that the frame ends
    // here.
    QTest::newRow("header only") << hex("01 05 07") << QByteArray() << hex("01 05 07 D7")
                                 << hex("FF 01 05 07 D7") << FrameReceiver::Role::Server;
}

void TestConsoleLink::workedExamples()
{
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, wire);
    QFETCH(FrameReceiver::Role, reader);

    const QByteArray packed = packFrame(quint8(header[0]), quint8(header[1]), quint8(header[2]), payload);
    QCOMPARE(packed.toHex(' '), wire.toHex(' '));
    // The start byte is cut off first, because unescapeFrame would copy a raw FF into its result.
    QCOMPARE(unescapeFrame(QByteArrayView(wire).sliced(1)).toHex(' '), body.toHex(' '));

    // The frame read back, delivered one byte at a time.
    FrameReceiver rx(reader);
    // Completion has to come with the last byte and no sooner: index 10 for the 11 bytes of
    // "command".
    QCOMPARE(feed(rx, splitEvery(wire, 1)), int(wire.size()) - 1);
    QCOMPARE(rx.frame().address, quint8(header[0]));
    QCOMPARE(rx.frame().sequence, quint8(header[1]));
    QCOMPARE(rx.frame().type, quint8(header[2]));
    QCOMPARE(rx.frame().hasData, !payload.isEmpty());
    QCOMPARE(rx.frame().payload, payload);
}

void TestConsoleLink::unescape_data()
{
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QByteArray>("out");

    QTest::newRow("escaped start byte") << hex("10 FE 01 20") << hex("10 FF 20");
    QTest::newRow("escaped escape byte") << hex("FE 02") << hex("FE");
    // The byte after the escape is used up whatever it is: 33 disappears and FE stands for the
    // pair.
    QTest::newRow("escape before another byte") << hex("FE 33 44") << hex("FE 44");
    // The second FE begins the escape anew, so the 01 still pairs with it and one FF comes out.
    QTest::newRow("double escape") << hex("FE FE 01") << hex("FF");
    QTest::newRow("trailing escape") << hex("11 FE") << hex("11");
    QTest::newRow("raw start byte copied") << hex("FF 01") << hex("FF 01");
}

void TestConsoleLink::unescape()
{
    QFETCH(QByteArray, in);
    QFETCH(QByteArray, out);
    QCOMPARE(unescapeFrame(in).toHex(' '), out.toHex(' '));
}

void TestConsoleLink::oversizedPayloadIsNotFramed()
{
    // The length travels in one byte, so 255 is the most it can tell; for 256 packFrame returns an
    // empty array. Type 7 carries data towards a console, hence the role.
    const QByteArray largest(255, 'x');
    FrameReceiver rx(FrameReceiver::Role::Console);
    QVERIFY(rx.receiveFrame(packFrame(1, 2, 7, largest)));
    QCOMPARE(rx.frame().payload, largest);
    QVERIFY(packFrame(1, 2, 7, QByteArray(256, 'x')).isEmpty());
}

void TestConsoleLink::answers_data()
{
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<int>("completesAt"); // chunk whose call hands the answer on; -1: none
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("hasData");
    QTest::addColumn<QByteArray>("payload");

    // Holds both special bytes, so each row built on it exercises stuffing as well.
    const QByteArray data = hex("11 22 FF 33 FE");
    // Sequence 9 marks the frame that must come out. The spoilt frames below use sequence 8, so
    // the header shows which one was handed on.
    const QByteArray good = packFrame(3, 9, 0x04, data);
    const QByteArray goodHeader = hex("03 09 04");

    for (const int type : {0x02, 0x08, 0x82, 0x88, 0x8A}) {
        const QByteArray frame = packFrame(3, 9, quint8(type));
        QTest::addRow("header-only type %02x", type)
            << Chunks{frame} << 0 << (hex("03 09") + char(type)) << false << QByteArray();
    }
    QTest::newRow("data type 0x84") << Chunks{packFrame(3, 9, 0x84, data)} << 0 << hex("03 09 84") << true
                                    << data;

    // A raw start byte is never part of a header: with FF in front, crc8(FF, 01, seq) equals these types.
    QTest::newRow("hunt: empty answer seq 237")
        << Chunks{packFrame(1, 237, 0x02)} << 0 << hex("01 ED 02") << false << QByteArray();
    // Taking the start byte for the address would give the header FF 01 BB with a matching crc8 of
    // 04, and the real header would be lost.
    QTest::newRow("hunt: data answer seq 187")
        << Chunks{packFrame(1, 187, 0x04, hex("0A 0B"))} << 0 << hex("01 BB 04") << true << hex("0A 0B");
    QTest::newRow("hunt: acknowledgement seq 23")
        << Chunks{packFrame(1, 23, 0x08)} << 0 << hex("01 17 08") << false << QByteArray();

    // FF FF 05 leaves a header begun; the start byte of the good frame must discard it.
    QTest::newRow("noise first, same call")
        << Chunks{hex("00 13 FE 7A FF FF 05") + good} << 0 << goodHeader << true << data;
    // The start byte wins over a pending escape. Paired with the FE before it, it would be used up
    // and the frame missed.
    QTest::newRow("escape pending before start byte")
        << Chunks{hex("55 FE") + good} << 0 << goodHeader << true << data;
    QTest::newRow("one byte at a time")
        << splitEvery(good, 1) << int(good.size()) - 1 << goodHeader << true << data;
    // The first FE is at index 8, after FF, 03 09 04, the crc8, the length, 11 and 22. The first
    // chunk ends with it and the second begins with 01, so the pending escape must outlive the
    // call.
    const qsizetype escapeAt = good.indexOf(char(0xFE));
    QTest::newRow("stuffed pair split")
        << Chunks{good.left(escapeAt + 1), good.mid(escapeAt + 1)} << 1 << goodHeader << true << data;
    QTest::newRow("incomplete data waits, empty chunk changes nothing")
        << Chunks{good.left(good.size() - 1), QByteArray(), good.right(1)} << 2 << goodHeader << true << data;

    // The crc8 of three zero bytes is 0, so the checksum matches and the header has to be refused
    // for its content.
    QTest::newRow("zero header refused")
        << Chunks{hex("FF 00 00 00 00") + good} << 0 << goodHeader << true << data;
    // A data header, then length 0 and crc16 00 00.
    const QByteArray zeroData = packFrame(3, 8, 0x04) + hex("00 00 00");
    // The crc16 of a zero length byte is 0 too: the sum is right, yet an empty data part is
    // refused.
    QTest::newRow("zero data part refused") << Chunks{zeroData + good} << 0 << goodHeader << true << data;
    QByteArray badHeader = packFrame(3, 8, 0x02);
    // Index 4 is the crc8, since nothing before it is stuffed. 2E becomes 6E, which needs no
    // stuffing either, so the sum alone is wrong.
    badHeader[4] = char(badHeader[4] ^ 0x40);
    QTest::newRow("bad header checksum") << Chunks{badHeader, good} << 1 << goodHeader << true << data;
    QByteArray badCrc = packFrame(3, 8, 0x04, data);
    // The last byte is the high half of the crc16: 6E becomes 6F. The good frame behind it must
    // survive the refusal within the same call.
    badCrc[badCrc.size() - 1] = char(badCrc[badCrc.size() - 1] ^ 0x01);
    QTest::newRow("bad crc16, next frame same call")
        << Chunks{badCrc + good} << 0 << goodHeader << true << data;
    QByteArray misStuffed = packFrame(3, 8, 0x04, data);
    // The payload's FF now decodes to FE. The frame keeps its length, so it is the crc16 that
    // gives it away.
    misStuffed.replace(hex("FE 01"), hex("FE 02"));
    QTest::newRow("mis-stuffed") << Chunks{misStuffed, good} << 1 << goodHeader << true << data;
    // The length byte promises 200 bytes but 34 follow it: 40 less the five of start and header
    // and the length itself. The next FF must end the wait, or the good frame would be counted as
    // payload.
    const QByteArray torn = packFrame(3, 8, 0x04, QByteArray(200, 'x')).left(40);
    QTest::newRow("torn by the next start byte") << Chunks{torn, good} << 1 << goodHeader << true << data;
    QTest::newRow("torn, same chunk") << Chunks{torn + good} << 0 << goodHeader << true << data;

    // Address, sequence and payload all need stuffing here, so no FF but the first is raw on the
    // wire.
    const QByteArray console255 = packFrame(255, 254, 0x84, hex("FF"));
    QTest::newRow("console 255, sequence 254")
        << Chunks{console255} << 0 << hex("FF FE 84") << true << hex("FF");
    QTest::newRow("only noise") << Chunks{hex("12 34 56 78 9A"), hex("FF FE FE")} << -1 << QByteArray()
                                << false << QByteArray();
}

void TestConsoleLink::answers()
{
    QFETCH(Chunks, chunks);
    QFETCH(int, completesAt);
    QFETCH(QByteArray, header);
    QFETCH(bool, hasData);
    QFETCH(QByteArray, payload);

    FrameReceiver rx;
    QCOMPARE(feed(rx, chunks), completesAt);
    // With nothing handed on there is no frame to compare.
    if (completesAt < 0)
        return;
    const ConsoleFrame &f = rx.frame();
    const char got[] = {char(f.address), char(f.sequence), char(f.type)};
    QCOMPARE(QByteArray(got, 3).toHex(' '), header.toHex(' '));
    QCOMPARE(f.hasData, hasData);
    // answerComplete() tells of the data part: it stays false after a header-only answer, although
    // receiveFrame returned true.
    QCOMPARE(rx.answerComplete(), hasData);
    QCOMPARE(f.payload.toHex(' '), payload.toHex(' '));
}

void TestConsoleLink::oneAnswerPerRequest()
{
    const QByteArray first = packFrame(4, 1, 0x04, hex("01 02"));
    const QByteArray second = packFrame(4, 2, 0x08);

    FrameReceiver rx;
    // Both answers arrive in one call, but the first alone is handed on; the second does not come
    // out on the later calls either.
    QVERIFY(rx.receiveFrame(first + second));
    QCOMPARE(rx.frame().sequence, quint8(1));
    // A late repeat before the next request is not handed on again.
    QVERIFY(!rx.receiveFrame(first));
    QVERIFY(!rx.receiveFrame({}));
    QCOMPARE(rx.frame().sequence, quint8(1));

    // clear() ends the hold of the first answer; without it the next call would hand on nothing.
    rx.clear(); // the next request
    QVERIFY(!rx.headerFound());
    QVERIFY(rx.receiveFrame(second));
    QCOMPARE(rx.frame().sequence, quint8(2));
    QVERIFY(!rx.frame().hasData);
}

void TestConsoleLink::requestsComeOutOneByOne()
{
    // What the server writes in one go: the acknowledgement of a data answer, then the next command;
    // then an idle poll, with line noise between.
    const QByteArray ack = packFrame(7, 40, ConsoleFrame::acknowledgement);
    const QByteArray command = packFrame(7, 41, ConsoleFrame::command, hex("09 03 FE FF"));
    const QByteArray poll = packFrame(7, 0, ConsoleFrame::idlePoll);
    const QByteArray stream = ack + command + hex("00 5A") + poll;

    // Single bytes, pieces that straddle frame borders, and the whole stream in one call must give
    // the same three frames.
    for (const int step : {1, 3, int(stream.size())}) {
        FrameReceiver rx(FrameReceiver::Role::Console);
        QList<ConsoleFrame> got;
        for (const QByteArray &chunk : splitEvery(stream, step)) {
            // An empty call asks for the next frame already buffered. With the whole stream in one
            // chunk the first call gives the acknowledgement, two empty ones the command and the
            // poll, and a third ends the loop.
            for (bool found = rx.receiveFrame(chunk); found; found = rx.receiveFrame({}))
                got.append(rx.frame());
        }
        // QCOMPARE leaves the function on failure, so the indexing below cannot run past a short
        // list.
        QCOMPARE(got.size(), 3);
        QCOMPARE(got[0].type, ConsoleFrame::acknowledgement);
        QCOMPARE(got[0].sequence, quint8(40));
        QCOMPARE(got[1].type, ConsoleFrame::command);
        QCOMPARE(got[1].payload, hex("09 03 FE FF"));
        QCOMPARE(got[2].type, ConsoleFrame::idlePoll);
        QCOMPARE(rx.bufferedBytes(), qsizetype(0));
    }
}

void TestConsoleLink::randomFramesSurviveNoiseAndSplits_data()
{
    QTest::addColumn<quint32>("seed");
    // The generator repeats its sequence for a given seed, so a failing row can be run again by
    // its name.
    for (const quint32 seed : {1u, 2u, 3u, 4u})
        QTest::addRow("seed %u", seed) << seed;
}

void TestConsoleLink::randomFramesSurviveNoiseAndSplits()
{
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    for (int round = 0; round < 200; ++round) {
        ConsoleFrame sent;
        sent.address = quint8(random.bounded(256));
        sent.sequence = quint8(random.bounded(256));
        sent.hasData = random.bounded(2) == 1;
        // The type has to agree with hasData, as the receiver learns from it whether a data part
        // follows: 04 and 84 have one, 08 has none.
        sent.type = sent.hasData ? (random.bounded(2) ? 0x04 : 0x84) : 0x08;
        // Payloads rich in the two special bytes.
        const int size = sent.hasData ? 1 + random.bounded(255) : 0;
        for (int i = 0; i < size; ++i) {
            const int pick = random.bounded(4);
            sent.payload.append(char(pick == 0 ? 0xFF : pick == 1 ? 0xFE : random.bounded(256)));
        }

        const QByteArray wire = noise(random, random.bounded(12)) + packFrame(sent);
        Chunks chunks;
        for (qsizetype at = 0; at < wire.size();) {
            // Steps of 1 to 40 can cut anywhere, between the noise and the frame or inside a
            // stuffed pair.
            const int step = 1 + random.bounded(40);
            chunks.append(wire.mid(at, step));
            at += step;
        }
        // A new receiver each round, since this role holds its answer until cleared.
        FrameReceiver rx;
        // The frame's last byte lies in the last chunk, so an earlier index would mean a false
        // frame.
        QCOMPARE(feed(rx, chunks), int(chunks.size()) - 1);
        QCOMPARE(rx.frame().address, sent.address);
        QCOMPARE(rx.frame().sequence, sent.sequence);
        QCOMPARE(rx.frame().type, sent.type);
        QCOMPARE(rx.frame().payload, sent.payload);
    }
}

QTEST_GUILESS_MAIN(TestConsoleLink)
#include "tst_consolelink.moc"
