#include "ProgramLogs.h"

namespace {

// Letters of other scripts (and Latin ones) drawn like Latin letters in the usual fonts, small and
// capital: each one of lookAlikes is read as the Latin letter at the same place of latinLetters.
const QString lookAlikes = QStringLiteral(
    // Cyrillic
    u"\u0410\u0412\u0415\u041A\u041C\u041D\u041E\u0420\u0421\u0422\u0423\u0425\u0405\u0406\u0408\u0430\u0432"
    u"\u0435\u043A\u043C\u043D\u043E\u0440\u0441\u0442\u0443\u0445\u0455\u0456\u0458\u04BB\u04CF\u0501\u051B"
    u"\u051D\u0457\u0451"
    u"\u04BA\u04C0\u0500\u051A\u051C\u0407\u0401"
    // Greek
    u"\u0391\u0392\u0395\u0396\u0397\u0399\u039A\u039C\u039D\u039F\u03A1\u03A4\u03A5\u03A7\u03BF\u03B9\u03BD"
    u"\u03C1"
    u"\u03F9\u03F2\u037F\u03F3"
    // Latin letters that pass for others (dotless i, iota, dental click, script g, alpha)
    u"\u0131\u0269\u01C0"
    u"\u0196\u0261\uA7AC\u0251\u2C6D"
    // Armenian
    u"\u0585\u0555\u0578\u057D\u0581"
    // Cherokee
    u"\u13A0\u13A2\u13A5\u13A9\u13AA\u13AB\u13AC\u13B3\u13B7\u13BB\u13C0\u13C2"
    u"\u13C3\u13CF\u13D2\u13D4\u13D5\u13D9\u13DA\u13DE\u13DF\u13E2\u13E6\u13F4");
const QString latinLetters = QStringLiteral("ABEKMHOPCTYXSIJabekmhopctyxsijhldqwie"
                                            "HIDQWIE"
                                            "ABEZHIKMNOPTYXoivp"
                                            "CcJj"
                                            "iil"
                                            "lgGaA"
                                            "oOnug"
                                            "DTiyAJEWMHGhZbRWSVSLCPKB");

char32_t latinLookAlike(char32_t c)
{
    const qsizetype at = c <= 0xFFFF ? lookAlikes.indexOf(QChar(char16_t(c))) : -1;
    return at < 0 ? c : char32_t(latinLetters.at(at).unicode());
}

// Each look-alike of a text read as its Latin letter.
QString readAsLatin(const QString &text)
{
    QString latin;
    const QList<uint> codes = text.toUcs4();
    for (const uint code : codes)
        latin.append(QStringView(QChar::fromUcs4(latinLookAlike(char32_t(code)))));
    return latin;
}

// What a name looks like in a listing, to compare by: taken apart (compatibility forms to their plain
// letters, accented letters to letter and accent), the accents and what is drawn as nothing dropped,
// case folded, and then each look-alike read as its Latin letter. Look-alikes are read once before
// too: a compatibility form may take a symbol apart into a letter that looks like something else (the
// lunate sigma "Ϲ" into "Σ"). Small l, capital I and the digit 1 are one stroke, 0 is O.
QString lookAlikeSkeleton(const QString &name)
{
    QString letters;
    const QList<uint> codes = readAsLatin(name).normalized(QString::NormalizationForm_KD).toUcs4();
    for (const uint code : codes) {
        switch (QChar::category(char32_t(code))) {
        case QChar::Other_Format:
        case QChar::Other_Control:
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
            continue;
        default:
            break;
        }
        // Fillers drawn as nothing.
        if (code == 0x115F || code == 0x1160 || code == 0x3164 || code == 0xFFA0 || code == 0x2800)
            continue;
        letters.append(QStringView(QChar::fromUcs4(char32_t(code))));
    }
    QString skeleton = readAsLatin(letters.toCaseFolded()).toCaseFolded();
    skeleton.replace(QLatin1Char('l'), QLatin1Char('i'));
    skeleton.replace(QLatin1Char('1'), QLatin1Char('i'));
    skeleton.replace(QLatin1Char('0'), QLatin1Char('o'));
    // Windows opens "Info.log." and "Info.log " as "Info.log", and any case as any other.
    while (skeleton.endsWith(QLatin1Char('.')) || skeleton.endsWith(QLatin1Char(' ')))
        skeleton.chop(1);
    return skeleton;
}

} // namespace

const QStringList &ProgramLogs::names()
{
    static const QStringList all{info,      critical,     fatal,  script,        connections,
                                 webSocket, localChannel, bridge, keyChannelTcp, keyChannelLocal};
    return all;
}

bool ProgramLogs::isProgramLog(const QString &fileName)
{
    QString name = lookAlikeSkeleton(fileName);
    static const QString rotation = QStringLiteral(".bak");
    if (name.endsWith(rotation))
        name.chop(rotation.size());
    for (const QString &log : names()) {
        if (name == lookAlikeSkeleton(log))
            return true;
    }
    return false;
}
