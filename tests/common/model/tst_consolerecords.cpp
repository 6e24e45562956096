/*
 * Checks how the console and password records are streamed, saved to files and loaded again, and
 * how console files are named and listed. The stream tests serialise a record to bytes, read these
 * back and compare bytes rather than members, so the byte layout itself is pinned. The file tests
 * write through DataFixtures into one shared temporary folder and load with loadVadazData or
 * loadVadazPaswd, looking at the return value, the size, the stamp and whether a refused load left
 * the record as it was. File versions are registered once before the tests run.
 */
#include "AppPaths.h"
#include "BinData.h"
#include "DataFixtures.h"
#include "VadazData.h"
#include "VadazPaswd.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// QTest keeps data columns as QVariant values, so a VadazData column needs its type made known to
// the meta-object system. The macro specialises a Qt template and therefore has to stay outside
// the anonymous namespace.
Q_DECLARE_METATYPE(VadazData)

namespace {

// The stamp of a record in memory, before a load that is refused.
constexpr qint64 keptStamp = 1700000000042;

// A record as the stream holds it (a file's payload without its format number).
template <typename Record> QByteArray streamed(const Record &record)
{
    // The format number is a single byte at the front of the payload; dropping it leaves what
    // operator>> expects to read first.
    return DataFixtures::recordPayload(record).mid(1);
}

// Returns the stream status instead of asserting on it, so callers can test good and broken input
// alike. The record is changed in place, which lets a test look at what a failed read left behind.
template <typename Record> QDataStream::Status readInto(const QByteArray &bytes, Record &record)
{
    QDataStream in(bytes);
    // Qt's encoding of some types depends on the stream version, so it has to be set before
    // anything is read.
    in.setVersion(bindata::streamVersion);
    in >> record;
    return in.status();
}

// A text as the stream holds it: its byte count, then UTF-16 big-endian.
void text(QDataStream &s, const char *latin)
{
    // Takes one byte per character and puts a zero byte before it, which is right for Latin-1 text
    // only. "f4" becomes 00 00 00 04 00 66 00 34.
    const QByteArray chars(latin);
    // Qt counts bytes here, not characters, hence the factor of two.
    s << quint32(chars.size() * 2);
    for (const char c : chars)
        s << quint8(0) << quint8(c);
}

// Field n (1-87) holds one entry made of the number n.
VadazData numberedRecord()
{
    // The numbers make a misplaced field visible: a plain map holds n and n + 100, a text is "v"
    // or "f" followed by n, a list holds n and n + 1. The highest number is 87, so n + 100 still
    // fits the one-byte values. Two neighbouring fields of the same type thus never stream to the
    // same bytes, and swapping them is noticed.
    VadazData d;
    d.addrRS = 1;
    d.typeConnect = 2;
    d.baudRate = 3;
    d.portRS = QStringLiteral("f4");
    d.namePKU = QStringLiteral("f5");
    d.versionPKU = 6;
    d.typeShCount = {{7, 107}};
    d.typeRlCount = {{8, 108}};
    d.typeBase = {{9, 109}};
    d.typeName = {{10, QStringLiteral("v10")}};
    d.partName = {{11, QStringLiteral("v11")}};
    d.gpartName = {{12, QStringLiteral("v12")}};
    d.gpartParts = {{13, {13, 14}}};
    d.levelName = {{14, QStringLiteral("v14")}};
    // The inner key is n + 200, so that outer key, inner key and value can be told apart in the
    // bytes: 15, 215, 15.
    d.levelPartRights = {{15, {{215, 15}}}};
    d.levelGPartRights = {{16, {{216, 16}}}};
    d.devType = {{17, 117}};
    d.devCustomEvents = {{18, 118}};
    d.devControl = {{19, 119}};
    d.devVersion = {{20, 120}};
    d.devPart = {{21, 121}};
    d.devCid = {{22, 122}};
    d.devDescr = {{23, QStringLiteral("v23")}};
    d.devRd = {{24, {24, 25}}};
    d.rdCustomEvents = {{25, 125}};
    d.extraMap1 = {{26, 126}};
    d.extraMap2 = {{27, 127}};
    d.rdDescr = {{28, QStringLiteral("v28")}};
    d.devSh = {{29, {29, 30}}};
    d.shType = {{30, 130}};
    d.shCustomEvents = {{31, 131}};
    d.shControl = {{32, 132}};
    d.shPart = {{33, 133}};
    d.shCid = {{34, 134}};
    d.shDescr = {{35, QStringLiteral("v35")}};
    d.shDelay = {{36, 136}};
    d.devEx = {{37, {37, 38}}};
    d.exPart = {{38, 138}};
    d.exCustomEvents = {{39, 139}};
    d.exCid = {{40, 140}};
    d.devRl = {{41, {41, 42}}};
    d.rlScenario = {{42, 142}};
    d.rlProgram = {{43, 143}};
    d.rlDelay = {{44, 144}};
    d.rlTime = {{45, 145}};
    d.rlDescr = {{46, QStringLiteral("v46")}};
    d.rlParts = {{47, {47, 48}}};
    d.eventMaskPKU = 48;
    d.eventMaskPrinter = 49;
    d.printerParts = {50, 51};
    d.printerGParts = {51, 52};
    d.devEventMask = {{52, 152}};
    d.devEventParts = {{53, {53, 54}}};
    d.devEventGParts = {{54, {54, 55}}};
    d.devControlParts = {{55, {55, 56}}};
    d.devControlGParts = {{56, {56, 57}}};
    d.customEventBase = {{57, 157}};
    d.customEventText = {{58, QStringLiteral("v58")}};
    d.customEventAttr = {{59, 159}};
    d.customEventSound = {{60, 160}};
    d.controlName = {{61, QStringLiteral("v61")}};
    d.controlType = {{62, 162}};
    d.controlInit = {{63, 163}};
    d.controlSteps = {{64, {64, 65}}};
    d.stepName = {{65, QStringLiteral("v65")}};
    d.stepProgram = {{66, 166}};
    d.stepBlink = {{67, 167}};
    d.stepDelay = {{68, 168}};
    d.stepTime = {{69, 169}};
    d.stepAllowStates = {{70, {70, 71}}};
    d.stepAllowParts = {{71, {71, 72}}};
    d.stepDenyStates = {{72, {72, 73}}};
    d.stepDenyParts = {{73, {73, 74}}};
    d.rdControl = {{74, 174}};
    d.addressEth = QStringLiteral("f75");
    d.portEth = 76;
    // Two bytes of value 77, so the length 2 in the stream cannot be mistaken for the content.
    d.pwdPKU = QByteArray(2, char(77));
    d.rdPart = {{78, 178}};
    d.rdCid = {{79, 179}};
    d.exType = {{80, 180}};
    d.devActuator = {{81, {81, 82}}};
    d.levelStyle = {{82, 182}};
    d.devRd1 = {{83, 183}};
    d.devRd2 = {{84, 184}};
    d.devChannel = {{85, {85, 86}}};
    d.channelPart = {{86, 186}};
    d.channelDescr = {{87, QStringLiteral("v87")}};
    return d;
}

// Records the running end offset, not the field's length. For the first fields this gives 1, 2, 6
// and 14: one byte, one byte, four bytes, then a text of 4 + 4 bytes. With a null list it does
// nothing, so callers that want only the bytes can leave the argument out.
void mark(QDataStream &s, QList<int> *fieldEnds)
{
    if (fieldEnds)
        fieldEnds->append(int(s.device()->pos()));
}

// The stream of numberedRecord(), field by field in the console file's order; fieldEnds receives the
// offset after each field.
QByteArray numberedStream(QList<int> *fieldEnds = nullptr)
{
    QByteArray bytes;
    // No stream version is set because only fixed-width integers are written, and their big-endian
    // form is the same in each version. Strings and containers are spelled out by hand, which
    // keeps the expected bytes independent of Qt's own container operators.
    QDataStream e(&bytes, QIODevice::WriteOnly);
    e << quint8(1);
    mark(e, fieldEnds); // 1 addrRS
    e << quint8(2);
    mark(e, fieldEnds); // 2 typeConnect
    e << qint32(3);
    mark(e, fieldEnds); // 3 baudRate
    text(e, "f4");
    mark(e, fieldEnds); // 4 portRS
    text(e, "f5");
    mark(e, fieldEnds); // 5 namePKU
    e << quint16(6);
    mark(e, fieldEnds); // 6 versionPKU
    // A map is a four-byte entry count followed by key and value. The casts fix the width of both:
    // this field is 00 00 00 01 07 6B, and a key type widened in the record would shift the bytes
    // that follow.
    e << quint32(1) << quint8(7) << quint8(107);
    mark(e, fieldEnds); // 7 typeShCount
    e << quint32(1) << quint8(8) << quint8(108);
    mark(e, fieldEnds); // 8 typeRlCount
    e << quint32(1) << quint8(9) << quint8(109);
    mark(e, fieldEnds); // 9 typeBase
    e << quint32(1) << quint8(10);
    text(e, "v10");
    mark(e, fieldEnds); // 10 typeName
    e << quint32(1) << quint16(11);
    text(e, "v11");
    mark(e, fieldEnds); // 11 partName
    e << quint32(1) << quint16(12);
    text(e, "v12");
    mark(e, fieldEnds); // 12 gpartName
    // A map of lists has a second count after the key. Here that is 4 + 2 + 4 + 2 + 2 = 14 bytes.
    e << quint32(1) << quint16(13) << quint32(2) << quint16(13) << quint16(14);
    mark(e, fieldEnds); // 13 gpartParts
    e << quint32(1) << quint8(14);
    text(e, "v14");
    mark(e, fieldEnds); // 14 levelName
    // A map inside a map repeats the count and key pattern. The outer key has one byte, the inner
    // key two and the value one.
    e << quint32(1) << quint8(15) << quint32(1) << quint16(215) << quint8(15);
    mark(e, fieldEnds); // 15 levelPartRights
    e << quint32(1) << quint8(16) << quint32(1) << quint16(216) << quint8(16);
    mark(e, fieldEnds); // 16 levelGPartRights
    e << quint32(1) << quint8(17) << quint8(117);
    mark(e, fieldEnds); // 17 devType
    e << quint32(1) << quint8(18) << quint8(118);
    mark(e, fieldEnds); // 18 devCustomEvents
    e << quint32(1) << quint8(19) << quint8(119);
    mark(e, fieldEnds); // 19 devControl
    e << quint32(1) << quint8(20) << quint16(120);
    mark(e, fieldEnds); // 20 devVersion
    e << quint32(1) << quint8(21) << quint16(121);
    mark(e, fieldEnds); // 21 devPart
    e << quint32(1) << quint8(22) << quint16(122);
    mark(e, fieldEnds); // 22 devCid
    e << quint32(1) << quint8(23);
    text(e, "v23");
    mark(e, fieldEnds); // 23 devDescr
    e << quint32(1) << quint8(24) << quint32(2) << quint8(24) << quint8(25);
    mark(e, fieldEnds); // 24 devRd
    // From here keys of two bytes appear next to the one-byte keys of the dev maps, so the key
    // width has to be checked field by field.
    e << quint32(1) << quint16(25) << quint8(125);
    mark(e, fieldEnds); // 25 rdCustomEvents
    e << quint32(1) << quint16(26) << quint8(126);
    mark(e, fieldEnds); // 26 extraMap1
    e << quint32(1) << quint16(27) << quint8(127);
    mark(e, fieldEnds); // 27 extraMap2
    e << quint32(1) << quint16(28);
    text(e, "v28");
    mark(e, fieldEnds); // 28 rdDescr
    e << quint32(1) << quint8(29) << quint32(2) << quint8(29) << quint8(30);
    mark(e, fieldEnds); // 29 devSh
    e << quint32(1) << quint16(30) << quint8(130);
    mark(e, fieldEnds); // 30 shType
    e << quint32(1) << quint16(31) << quint8(131);
    mark(e, fieldEnds); // 31 shCustomEvents
    e << quint32(1) << quint16(32) << quint8(132);
    mark(e, fieldEnds); // 32 shControl
    e << quint32(1) << quint16(33) << quint16(133);
    mark(e, fieldEnds); // 33 shPart
    e << quint32(1) << quint16(34) << quint16(134);
    mark(e, fieldEnds); // 34 shCid
    e << quint32(1) << quint16(35);
    text(e, "v35");
    mark(e, fieldEnds); // 35 shDescr
    e << quint32(1) << quint16(36) << quint8(136);
    mark(e, fieldEnds); // 36 shDelay
    e << quint32(1) << quint8(37) << quint32(2) << quint8(37) << quint8(38);
    mark(e, fieldEnds); // 37 devEx
    e << quint32(1) << quint16(38) << quint16(138);
    mark(e, fieldEnds); // 38 exPart
    // Unlike rdCustomEvents and shCustomEvents, which hold one-byte values, this map holds
    // two-byte values.
    e << quint32(1) << quint16(39) << quint16(139);
    mark(e, fieldEnds); // 39 exCustomEvents
    e << quint32(1) << quint16(40) << quint16(140);
    mark(e, fieldEnds); // 40 exCid
    e << quint32(1) << quint8(41) << quint32(2) << quint8(41) << quint8(42);
    mark(e, fieldEnds); // 41 devRl
    e << quint32(1) << quint16(42) << quint8(142);
    mark(e, fieldEnds); // 42 rlScenario
    e << quint32(1) << quint16(43) << quint8(143);
    mark(e, fieldEnds); // 43 rlProgram
    e << quint32(1) << quint16(44) << quint16(144);
    mark(e, fieldEnds); // 44 rlDelay
    e << quint32(1) << quint16(45) << quint16(145);
    mark(e, fieldEnds); // 45 rlTime
    e << quint32(1) << quint16(46);
    text(e, "v46");
    mark(e, fieldEnds); // 46 rlDescr
    e << quint32(1) << quint16(47) << quint32(2) << quint16(47) << quint16(48);
    mark(e, fieldEnds); // 47 rlParts
    // Single values have no count in front; the two masks are bare two-byte numbers.
    e << quint16(48);
    mark(e, fieldEnds); // 48 eventMaskPKU
    e << quint16(49);
    mark(e, fieldEnds); // 49 eventMaskPrinter
    // A list outside a map has its count and items but no key.
    e << quint32(2) << quint16(50) << quint16(51);
    mark(e, fieldEnds); // 50 printerParts
    e << quint32(2) << quint16(51) << quint16(52);
    mark(e, fieldEnds); // 51 printerGParts
    e << quint32(1) << quint8(52) << quint16(152);
    mark(e, fieldEnds); // 52 devEventMask
    e << quint32(1) << quint8(53) << quint32(2) << quint16(53) << quint16(54);
    mark(e, fieldEnds); // 53 devEventParts
    e << quint32(1) << quint8(54) << quint32(2) << quint16(54) << quint16(55);
    mark(e, fieldEnds); // 54 devEventGParts
    e << quint32(1) << quint8(55) << quint32(2) << quint16(55) << quint16(56);
    mark(e, fieldEnds); // 55 devControlParts
    e << quint32(1) << quint8(56) << quint32(2) << quint16(56) << quint16(57);
    mark(e, fieldEnds); // 56 devControlGParts
    e << quint32(1) << quint8(57) << quint16(157);
    mark(e, fieldEnds); // 57 customEventBase
    e << quint32(1) << quint8(58);
    text(e, "v58");
    mark(e, fieldEnds); // 58 customEventText
    e << quint32(1) << quint8(59) << quint8(159);
    mark(e, fieldEnds); // 59 customEventAttr
    e << quint32(1) << quint8(60) << quint16(160);
    mark(e, fieldEnds); // 60 customEventSound
    e << quint32(1) << quint8(61);
    text(e, "v61");
    mark(e, fieldEnds); // 61 controlName
    e << quint32(1) << quint8(62) << quint8(162);
    mark(e, fieldEnds); // 62 controlType
    e << quint32(1) << quint8(63) << quint16(163);
    mark(e, fieldEnds); // 63 controlInit
    e << quint32(1) << quint8(64) << quint32(2) << quint8(64) << quint8(65);
    mark(e, fieldEnds); // 64 controlSteps
    e << quint32(1) << quint16(65);
    text(e, "v65");
    mark(e, fieldEnds); // 65 stepName
    e << quint32(1) << quint16(66) << quint8(166);
    mark(e, fieldEnds); // 66 stepProgram
    e << quint32(1) << quint16(67) << quint8(167);
    mark(e, fieldEnds); // 67 stepBlink
    e << quint32(1) << quint16(68) << quint16(168);
    mark(e, fieldEnds); // 68 stepDelay
    e << quint32(1) << quint16(69) << quint16(169);
    mark(e, fieldEnds); // 69 stepTime
    // The state lists (70 and 72) hold one-byte items while the partition lists (71 and 73) hold
    // two-byte items, although the keys are two bytes wide in all four.
    e << quint32(1) << quint16(70) << quint32(2) << quint8(70) << quint8(71);
    mark(e, fieldEnds); // 70 stepAllowStates
    e << quint32(1) << quint16(71) << quint32(2) << quint16(71) << quint16(72);
    mark(e, fieldEnds); // 71 stepAllowParts
    e << quint32(1) << quint16(72) << quint32(2) << quint8(72) << quint8(73);
    mark(e, fieldEnds); // 72 stepDenyStates
    e << quint32(1) << quint16(73) << quint32(2) << quint16(73) << quint16(74);
    mark(e, fieldEnds); // 73 stepDenyParts
    // The stream order does not follow the names: rdControl, rdPart and rdCid come at 74, 78 and
    // 79, far behind the other rd maps at 25 to 28. Moving them together would break the layout.
    e << quint32(1) << quint16(74) << quint8(174);
    mark(e, fieldEnds); // 74 rdControl
    text(e, "f75");
    mark(e, fieldEnds); // 75 addressEth
    e << qint32(76);
    mark(e, fieldEnds); // 76 portEth
    // A byte array is written as its length in four bytes and then the raw bytes, with no widening
    // as for text.
    e << quint32(2) << quint8(77) << quint8(77);
    mark(e, fieldEnds); // 77 pwdPKU
    e << quint32(1) << quint16(78) << quint16(178);
    mark(e, fieldEnds); // 78 rdPart
    e << quint32(1) << quint16(79) << quint16(179);
    mark(e, fieldEnds); // 79 rdCid
    e << quint32(1) << quint16(80) << quint8(180);
    mark(e, fieldEnds); // 80 exType
    e << quint32(1) << quint8(81) << quint32(2) << quint8(81) << quint8(82);
    mark(e, fieldEnds); // 81 devActuator
    e << quint32(1) << quint8(82) << quint8(182);
    mark(e, fieldEnds); // 82 levelStyle
    e << quint32(1) << quint8(83) << quint8(183);
    mark(e, fieldEnds); // 83 devRd1
    e << quint32(1) << quint8(84) << quint8(184);
    mark(e, fieldEnds); // 84 devRd2
    e << quint32(1) << quint8(85) << quint32(2) << quint8(85) << quint8(86);
    mark(e, fieldEnds); // 85 devChannel
    e << quint32(1) << quint16(86) << quint16(186);
    mark(e, fieldEnds); // 86 channelPart
    e << quint32(1) << quint16(87);
    text(e, "v87");
    mark(e, fieldEnds); // 87 channelDescr
    return bytes;
}

void expectCritical(const QString &message)
{
    // Has to be called before the code that logs. QTest then swallows one matching message and
    // fails the test if it never comes, so this is a check and not just a way to quiet the output.
    // The text is escaped because paths hold characters such as dots that mean something in a
    // pattern, and the anchors demand the whole message.
    QTest::ignoreMessage(
        QtCriticalMsg,
        QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(message) + QLatin1Char('$')));
}

using Index = QMap<quint16, QList<quint16>>;
using DeviceIndex = QMap<quint16, QList<quint8>>;

} // namespace

// QTest runs the private slots in the order they are declared here, and a slot ending in _data
// supplies the rows for the slot of the same name without the suffix.
class TestConsoleRecords : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void streamOrderIsTheFileFormat();
    void everyFieldRoundTripsByteExactly();
    void readingReplacesEverything();
    void derivedMaps_data();
    void derivedMaps();
    void everyCutStreamIsReported();
    void hostileListCountIsRefused();

    void consoleFileRoundTrip();
    void consoleFileStampZeroIsNow();
    void consoleFileOfOtherFormatKeepsRecord();
    void damagedConsoleFileIsRefused_data();
    void damagedConsoleFileIsRefused();
    void consoleFileOfOtherTypeIsRefused();

    void emptyPasswordsAreTwentyBytes();
    void passwordsRoundTrip();
    void passwordFileReplacesEntries();
    void passwordFileOfConsoleTypeIsRefused();
    void passwordFileIsStampedNow();
    void damagedPasswordFileIsRefused();

    void consoleFileNumbers_data();
    void consoleFileNumbers();
    void consoleFileNamesInNameOrder();

private:
    // Shared by the file tests and removed with the object. Each test function uses file numbers
    // of its own, so that no test loads what another one wrote; a new test should take a free
    // number.
    QTemporaryDir dir;
};

void TestConsoleRecords::initTestCase()
{
    // A failure in initTestCase keeps QTest from running the test functions, so they need not
    // check the folder again.
    QVERIFY(dir.isValid());
    bindata::registerFileVersions();
}

// Compares slice by slice instead of the whole array at once, so a failure names the first field
// that differs.
void TestConsoleRecords::streamOrderIsTheFileFormat()
{
    QList<int> fieldEnds;
    const QByteArray expected = numberedStream(&fieldEnds);
    // Ties the handwritten stream to the record: a field added to one without the other fails
    // here, before the offsets are used.
    QCOMPARE(fieldEnds.size(), VadazData::streamedFieldCount);
    const QByteArray actual = streamed(numberedRecord());
    // The step sets start to the end of the field just checked and only then moves on. Index 3,
    // portRS, therefore covers the bytes from 6 up to 14.
    for (int field = 0, start = 0; field < fieldEnds.size(); start = fieldEnds.at(field++)) {
        const QByteArray want = expected.mid(start, fieldEnds.at(field) - start);
        // mid() returns fewer bytes when the stream is too short, so a missing field counts as a
        // difference too.
        if (actual.mid(start, want.size()) != want)
            QFAIL(qPrintable(QStringLiteral("field %1 differs: %2 instead of %3")
                                 .arg(field + 1)
                                 .arg(QString::fromLatin1(actual.mid(start, want.size()).toHex(' ')),
                                      QString::fromLatin1(want.toHex(' ')))));
    }
    // The loop looks only at expected slices; this catches surplus bytes after the last field.
    QCOMPARE(actual.size(), expected.size());
}

void TestConsoleRecords::everyFieldRoundTripsByteExactly()
{
    const VadazData source = DataFixtures::sampleConsole();
    const QByteArray bytes = streamed(source);
    VadazData read;
    // Marks set beforehand, to show below that reading the stream leaves these two members alone.
    read.loadedSize = 77;
    read.fileStamp = 1234;
    QCOMPARE(readInto(bytes, read), QDataStream::Ok);
    QCOMPARE(streamed(read), bytes);
    // The part maps are not among the 87 streamed fields, so they can match only if reading built
    // them again from the fields that were streamed.
    QCOMPARE(read.partGParts, source.partGParts);
    QCOMPARE(read.partSh, source.partSh);
    QCOMPARE(read.partEx, source.partEx);
    QCOMPARE(read.partRl, source.partRl);
    QCOMPARE(read.partRd, source.partRd);
    QCOMPARE(read.partDev, source.partDev);
    // Neither the derived maps nor the file's size and stamp travel.
    QCOMPARE(read.loadedSize, 77);
    QCOMPARE(read.fileStamp, qint64(1234));
    QCOMPARE(read.portRS, source.portRS);
    QCOMPARE(read.pwdPKU, source.pwdPKU);
    QCOMPARE(read.levelPartRights, source.levelPartRights);
    QCOMPARE(read.channelDescr, source.channelDescr);
}

void TestConsoleRecords::readingReplacesEverything()
{
    VadazData empty;
    VadazData record = DataFixtures::sampleConsole();
    // Reading an empty record over a full one shows that old entries are replaced and not merged
    // with the new ones.
    QCOMPARE(readInto(streamed(empty), record), QDataStream::Ok);
    QCOMPARE(streamed(record), streamed(empty));
    // A null string has its own mark in a Qt stream, so it comes back null and not merely empty.
    QVERIFY(record.portRS.isNull());
    QVERIFY(record.devSh.isEmpty());
    // The derived maps need clearing as well, or they would point to entries that are gone.
    QVERIFY(record.partSh.isEmpty());
    QVERIFY(record.partGParts.isEmpty());

    record = DataFixtures::sampleConsole();
    record.clear();
    // clear() has to reach the same state as reading an empty record, derived maps included.
    QCOMPARE(streamed(record), streamed(empty));
    QVERIFY(record.partDev.isEmpty());
}

void TestConsoleRecords::derivedMaps_data()
{
    QTest::addColumn<VadazData>("source");
    QTest::addColumn<Index>("partGParts");
    QTest::addColumn<Index>("partSh");
    QTest::addColumn<Index>("partEx");
    QTest::addColumn<Index>("partRl");
    QTest::addColumn<Index>("partRd");
    QTest::addColumn<DeviceIndex>("partDev");

    VadazData loops;
    // The keys are given out of order, yet partition 5 has to list 0x0101, 0x0103, 0x0201.
    // Partition 6 gets only 0x0102.
    loops.shPart = {{0x0201, 5}, {0x0103, 5}, {0x0101, 5}, {0x0102, 6}};
    QTest::newRow("loops in ascending key order")
        << loops << Index() << Index{{5, {0x0101, 0x0103, 0x0201}}, {6, {0x0102}}} << Index() << Index()
        << Index() << DeviceIndex();

    VadazData groups;
    // Group 7 names partition 3 twice and so appears twice in its index entry, after group 2: 3
    // gives 2, 7, 7. Duplicates are kept, not merged.
    groups.gpartParts = {{7, {3, 3}}, {2, {3, 4}}};
    QTest::newRow("group listing a partition twice") << groups << Index{{3, {2, 7, 7}}, {4, {2}}} << Index()
                                                     << Index() << Index() << Index() << DeviceIndex();

    VadazData rest;
    rest.exPart = {{0x0C02, 9}, {0x0C01, 9}};
    rest.rlParts = {{0x0C01, {9, 8}}, {0x0B01, {8}}};
    rest.rdPart = {{0x0D01, 4}, {0x0D00, 4}};
    // No partName is set in this record, so indexing must not depend on a partition having a name.
    // For the relays, 0x0C01 lists 9 and 8 and 0x0B01 lists 8, which turns into 8 with both relays
    // and 9 with 0x0C01 alone.
    rest.devPart = {{13, 4}, {12, 9}, {11, 1234}};
    QTest::newRow("exits, relays, readers, devices; unnamed partitions indexed too")
        << rest << Index() << Index() << Index{{9, {0x0C01, 0x0C02}}}
        << Index{{8, {0x0B01, 0x0C01}}, {9, {0x0C01}}} << Index{{4, {0x0D00, 0x0D01}}}
        << DeviceIndex{{4, {13}}, {9, {12}}, {1234, {11}}};
}

void TestConsoleRecords::derivedMaps()
{
    QFETCH(VadazData, source);
    // Starts from a filled record, so index entries left over from before the read would show up
    // in the comparison.
    VadazData read = DataFixtures::sampleConsole();
    QCOMPARE(readInto(streamed(source), read), QDataStream::Ok);
    // QTEST compares with the column of that name in the current row; the member must have exactly
    // the type the column was declared with.
    QTEST(read.partGParts, "partGParts");
    QTEST(read.partSh, "partSh");
    QTEST(read.partEx, "partEx");
    QTEST(read.partRl, "partRl");
    QTEST(read.partRd, "partRd");
    QTEST(read.partDev, "partDev");
}

void TestConsoleRecords::everyCutStreamIsReported()
{
    const QByteArray whole = streamed(DataFixtures::sampleConsole());
    // Tries each proper prefix, from no bytes up to one byte short, with a fresh record each time.
    // A reader that stopped early or ignored the stream status would return Ok for one of them.
    for (int size = 0; size < whole.size(); ++size) {
        VadazData read;
        if (readInto(whole.left(size), read) == QDataStream::Ok)
            QFAIL(qPrintable(
                QStringLiteral("a stream cut to %1 of %2 bytes read as whole").arg(size).arg(whole.size())));
    }
    const QByteArray passwords = streamed(DataFixtures::samplePasswords());
    for (int size = 0; size < passwords.size(); ++size) {
        VadazPaswd read;
        QVERIFY(readInto(passwords.left(size), read) != QDataStream::Ok);
    }
}

void TestConsoleRecords::hostileListCountIsRefused()
{
    // gpartParts (field 13) with one group whose list claims four thousand million partitions.
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Fields 1 to 3, written by hand so the stream is valid up to the field under test.
    out << quint8(0) << quint8(0) << qint32(0);
    text(out, "x");
    // The count 0xFFFFFFFF is Qt's mark for a null string, here for namePKU; versionPKU follows.
    out << quint32(0xFFFFFFFF) << quint16(0);
    // Six empty maps, fields 7 to 12.
    for (int map = 7; map < 13; ++map)
        out << quint32(0);
    // One group with key 7 whose list announces 0xFFFFFFF0 items but brings only two. The reader
    // must end with an error and must not rely on the announced count for memory.
    out << quint32(1) << quint16(7) << quint32(0xFFFFFFF0) << quint16(1) << quint16(2);

    VadazData read = DataFixtures::sampleConsole();
    QVERIFY(readInto(bytes, read) != QDataStream::Ok);
    // The group with the broken list must not be kept, not even with the two items that were
    // present.
    QVERIFY(read.gpartParts.isEmpty());
    // Shows that the stream operator does not roll back: fields read before the error already
    // replace the old ones. Keeping the old record is left to loadVadazData, as the damaged file
    // tests check.
    QCOMPARE(read.portRS, QStringLiteral("x"));
}

void TestConsoleRecords::consoleFileRoundTrip()
{
    const VadazData source = DataFixtures::sampleConsole();
    const QString path = DataFixtures::writeConsole(dir.path(), 200, source, 1234);
    QVERIFY(path.endsWith(QLatin1String("/Base/PKU200.bin")));
    VadazData read;
    QVERIFY(loadVadazData(read, path));
    // loadedSize is the size of the whole file on disk, not that of the payload.
    QCOMPARE(read.loadedSize, int(QFileInfo(path).size()));
    QCOMPARE(read.fileStamp, qint64(1234));
    QCOMPARE(streamed(read), streamed(source));
    QCOMPARE(read.partSh, source.partSh);
}

void TestConsoleRecords::consoleFileStampZeroIsNow()
{
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    // No stamp is passed, so the loaded one must lie between the clock readings taken just before
    // and just after the write.
    const QString path = DataFixtures::writeConsole(dir.path(), 2, DataFixtures::sampleConsole());
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    VadazData read;
    QVERIFY(loadVadazData(read, path));
    QVERIFY(read.fileStamp >= before && read.fileStamp <= after);
}

void TestConsoleRecords::consoleFileOfOtherFormatKeepsRecord()
{
    QByteArray payload = DataFixtures::recordPayload(VadazData());
    // Overwrites only the format number, the first byte of the payload; the rest remains a
    // well-formed empty record.
    payload[0] = 11;
    const QString path = DataFixtures::consoleFile(dir.path(), 3);
    QVERIFY(DataFixtures::writeDataFile(path, bindata::ConsoleFile, payload));
    VadazData record = DataFixtures::sampleConsole();
    record.fileStamp = keptStamp;
    QVERIFY(!loadVadazData(record, path));
    // A file of another format still reports its size although the load is refused. A damaged file
    // or one of the wrong type leaves 0 instead, so callers can tell the cases apart.
    QCOMPARE(record.loadedSize, int(QFileInfo(path).size()));
    QCOMPARE(streamed(record), streamed(DataFixtures::sampleConsole()));
    // The refused file's stamp must not pass for the record's: a copy compared by stamp would never be
    // fetched again.
    QCOMPARE(record.fileStamp, keptStamp);
}

void TestConsoleRecords::damagedConsoleFileIsRefused_data()
{
    QTest::addColumn<QByteArray>("payload");
    const QByteArray whole = DataFixtures::recordPayload(DataFixtures::sampleConsole());

    QList<int> fieldEnds;
    const QByteArray numbered = numberedStream(&fieldEnds);
    // Offsets are stored from index 0, so index 39 is the end of field 40. The cut falls exactly
    // between two fields, where no single value is torn and only the missing rest gives it away.
    QTest::newRow("cut after field 40")
        << QByteArray(1, bindata::payloadFormat) + numbered.left(fieldEnds.at(39));
    QTest::newRow("one byte short") << whole.left(whole.size() - 1);
    // Ahead of the name come the format byte, six bytes for fields 1 to 3, and portRS with its
    // four-byte count and text. Where byte 20 falls therefore depends on the length of the
    // sample's portRS.
    QTest::newRow("inside the name of the console") << whole.left(20);
    // The format is accepted here, but not one field follows it.
    QTest::newRow("format number only") << whole.left(1);
}

void TestConsoleRecords::damagedConsoleFileIsRefused()
{
    QFETCH(QByteArray, payload);
    const QString path = DataFixtures::consoleFile(dir.path(), 4);
    QVERIFY(DataFixtures::writeDataFile(path, bindata::ConsoleFile, payload));
    VadazData record = DataFixtures::sampleConsole();
    record.fileStamp = keptStamp;
    // Taken before the load so that the comparison below proves a refused file changes no streamed
    // field.
    const QByteArray before = streamed(record);
    expectCritical(QStringLiteral("[loadVadazData] Данные файла повреждены или неполны: %1").arg(path));
    QVERIFY(!loadVadazData(record, path));
    // The size is reset to 0, while the record's content and stamp stay as they were.
    QCOMPARE(record.loadedSize, 0);
    QCOMPARE(streamed(record), before);
    QCOMPARE(record.fileStamp, keptStamp);
}

void TestConsoleRecords::consoleFileOfOtherTypeIsRefused()
{
    const QString path = DataFixtures::writePasswords(dir.path(), 5, DataFixtures::samplePasswords());
    VadazData record = DataFixtures::sampleConsole();
    // The message comes from bindata::loadBinFile, so a wrong type is refused there and not by the
    // check for damaged data.
    expectCritical(QStringLiteral("[bindata::loadBinFile] Неверный тип файла: %1").arg(path));
    QVERIFY(!loadVadazData(record, path));
    QCOMPARE(record.loadedSize, 0);
    QCOMPARE(streamed(record), streamed(DataFixtures::sampleConsole()));
}

void TestConsoleRecords::emptyPasswordsAreTwentyBytes()
{
    // Five empty maps, each just a four-byte count of zero: 5 * 4 = 20.
    QCOMPARE(streamed(VadazPaswd()), QByteArray(20, '\0'));
}

void TestConsoleRecords::passwordsRoundTrip()
{
    const VadazPaswd source = DataFixtures::samplePasswords();
    const QByteArray bytes = streamed(source);
    VadazPaswd read;
    QCOMPARE(readInto(bytes, read), QDataStream::Ok);
    QCOMPARE(streamed(read), bytes);
    QCOMPARE(read.pwdCodes, source.pwdCodes);
    QCOMPARE(read.pwdDuress, source.pwdDuress);

    // Field order: codes, types, names, levels, duress codes.
    VadazPaswd one;
    // The codes map runs from the code bytes to the number, whereas pwdDuress below runs from the
    // number to the code bytes. Distinct numbers 1 to 5 make swapped maps visible.
    one.pwdCodes = {{QByteArray(8, 'k'), 1}};
    one.pwdType = {{2, 1}};
    one.pwdName = {{3, QStringLiteral("N")}};
    one.pwdLevel = {{4, 9}};
    one.pwdDuress = {{5, QByteArray(8, 'd')}};
    QByteArray expected;
    QDataStream e(&expected, QIODevice::WriteOnly);
    e << quint32(1) << quint32(8);
    // writeRawData adds no length of its own, so the eight written just before it serves as the
    // length of the byte array.
    e.writeRawData("kkkkkkkk", 8);
    e << quint16(1) << quint32(1) << quint16(2) << quint8(1) << quint32(1) << quint16(3);
    text(e, "N");
    e << quint32(1) << quint16(4) << quint8(9) << quint32(1) << quint16(5) << quint32(8);
    e.writeRawData("dddddddd", 8);
    // Compared as hex so that a failure shows readable bytes.
    QCOMPARE(streamed(one).toHex(' '), expected.toHex(' '));
}

void TestConsoleRecords::passwordFileReplacesEntries()
{
    // An empty file is still a valid one: loading succeeds and must remove the entries already in
    // memory.
    const QString path = DataFixtures::writePasswords(dir.path(), 6, VadazPaswd());
    VadazPaswd record = DataFixtures::samplePasswords();
    QVERIFY(loadVadazPaswd(record, path));
    QCOMPARE(streamed(record), streamed(VadazPaswd()));
    QCOMPARE(record.loadedSize, int(QFileInfo(path).size()));

    const QString full = DataFixtures::writePasswords(dir.path(), 7, DataFixtures::samplePasswords());
    // Loads into the same, now empty, record to show that replacing works in both directions.
    QVERIFY(loadVadazPaswd(record, full));
    QCOMPARE(streamed(record), streamed(DataFixtures::samplePasswords()));
}

void TestConsoleRecords::passwordFileOfConsoleTypeIsRefused()
{
    const QString path = DataFixtures::writeConsole(dir.path(), 8, DataFixtures::sampleConsole());
    VadazPaswd record = DataFixtures::samplePasswords();
    // The counterpart of the console test: the file type separates the two kinds, whatever the
    // path says.
    expectCritical(QStringLiteral("[bindata::loadBinFile] Неверный тип файла: %1").arg(path));
    QVERIFY(!loadVadazPaswd(record, path));
    QCOMPARE(record.loadedSize, 0);
    QCOMPARE(streamed(record), streamed(DataFixtures::samplePasswords()));
}

void TestConsoleRecords::passwordFileIsStampedNow()
{
    VadazPaswd record = DataFixtures::samplePasswords();
    // This old stamp must not reach the file; the loaded stamp has to come from the time of
    // writing.
    record.fileStamp = 1234;
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QString path = DataFixtures::writePasswords(dir.path(), 9, record);
    VadazPaswd read;
    QVERIFY(loadVadazPaswd(read, path));
    QVERIFY(read.fileStamp >= before && read.fileStamp <= QDateTime::currentMSecsSinceEpoch());
}

void TestConsoleRecords::damagedPasswordFileIsRefused()
{
    const QByteArray whole = DataFixtures::recordPayload(DataFixtures::samplePasswords());
    const QString path = DataFixtures::passwordFile(dir.path(), 10);
    // Dropping three bytes leaves the format number and file type intact, so the refusal has to
    // come from the record reader.
    QVERIFY(DataFixtures::writeDataFile(path, bindata::PasswordFile, whole.left(whole.size() - 3)));
    VadazPaswd record = DataFixtures::samplePasswords();
    expectCritical(QStringLiteral("[loadVadazPaswd] Данные файла повреждены или неполны: %1").arg(path));
    QVERIFY(!loadVadazPaswd(record, path));
    QCOMPARE(record.loadedSize, 0);
    QCOMPARE(streamed(record), streamed(DataFixtures::samplePasswords()));
}

void TestConsoleRecords::consoleFileNumbers_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("number"); // -1: refused

    // Valid numbers run from 1 to 255; zero is refused although the name has the right form.
    QTest::newRow("000") << "PKU000.bin" << -1;
    QTest::newRow("001") << "PKU001.bin" << 1;
    QTest::newRow("200") << "PKU200.bin" << 200;
    QTest::newRow("255") << "PKU255.bin" << 255;
    // The low byte of these would be 0 or alias consoles 1-43.
    QTest::newRow("256") << "PKU256.bin" << -1;
    QTest::newRow("257") << "PKU257.bin" << -1;
    QTest::newRow("299") << "PKU299.bin" << -1;
    QTest::newRow("lower case") << "pku007.bin" << 7;
}

void TestConsoleRecords::consoleFileNumbers()
{
    QFETCH(QString, name);
    QFETCH(int, number);
    const std::optional<quint8> found = consoleFileNumber(name);
    // Mapping "no number" to -1 keeps it apart from a found 0, which would fail the row for 000.
    QCOMPARE(found ? int(*found) : -1, number);
}

void TestConsoleRecords::consoleFileNamesInNameOrder()
{
    // Uses its own folder, since the listing would otherwise include the files the other tests
    // wrote.
    QTemporaryDir data;
    QVERIFY(QDir(data.path()).mkpath(QStringLiteral("Base")));
    // Besides the valid names, the set holds a number above 255, names with two and four digits,
    // another suffix and a leading extra letter.
    for (const char *name : {"PKU200.bin", "pku007.bin", "PKU007.bin", "PKU300.bin", "PKU01.bin", "PKU001.txt",
                             "PKU1000.bin", "PKU000.bin", "xPKU002.bin"}) {
        QFile file(data.filePath(QStringLiteral("Base/") + QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir(data.path()).mkpath(QStringLiteral("Base/PKU100.bin"))); // a folder is no console file
    const QString before = AppPaths::dataDir();
    // The data folder is global state. It is put back straight after the listing and before the
    // checks, because a failed QCOMPARE leaves the function at once and would skip the restore.
    AppPaths::setDataDir(data.path());
    const QStringList names = consoleFileNames();
    AppPaths::setDataDir(before);
    // Names that differ only in case both come, in a stable order; the number filter lets 000 through.
    QCOMPARE(names.size(), 4);
    // The four are 000, the two spellings of 007, and 200. This count needs a file system that
    // keeps names differing only in case apart.
    QCOMPARE(names.first(), QStringLiteral("PKU000.bin"));
    // Upper-casing both names leaves open which spelling comes first.
    QCOMPARE(QStringList(names.mid(1, 2)).join(QLatin1Char(',')).toUpper(),
             QStringLiteral("PKU007.BIN,PKU007.BIN"));
    QCOMPARE(names.last(), QStringLiteral("PKU200.bin"));
}

// Runs the tests with a QCoreApplication and no GUI. The moc include below is needed because the
// class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestConsoleRecords)
#include "tst_consolerecords.moc"
