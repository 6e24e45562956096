#include "ProgramLogs.h"

#include <unicode/uchar.h>
#include <unicode/uspoof.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// ICU's spoof checker, made once; its skeletons may be asked for from any thread.
const USpoofChecker *spoofChecker()
{
    static const struct Checker
    {
        Checker()
        {
            UErrorCode status = U_ZERO_ERROR;
            checker = uspoof_open(&status);
            if (U_FAILURE(status)) {
                uspoof_close(checker);
                checker = nullptr;
                qCritical("The look-alikes of the program logs' names are not known (ICU: %s)",
                          u_errorName(status));
            }
        }
        ~Checker() { uspoof_close(checker); }
        USpoofChecker *checker = nullptr;
    } spoof;
    return spoof.checker;
}

// The Unicode confusables skeleton of a text (UTS #39): every character replaced by the prototype of
// the characters drawn like it ("С", "Ϲ", "ᴄ", "ⲥ" and "Ｃ" all become a Latin C or c; a capital I, a
// small l and the digit 1 become l). The text itself when ICU cannot tell.
QString confusableSkeleton(const QString &text)
{
    const USpoofChecker *checker = spoofChecker();
    if (!checker || text.isEmpty())
        return text;
    const auto *source = reinterpret_cast<const UChar *>(text.constData());
    std::vector<UChar> skeleton(size_t(text.size()) * 4 + 16);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uspoof_getSkeleton(checker, 0, source, int32_t(text.size()), skeleton.data(),
                                        int32_t(skeleton.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        skeleton.resize(size_t(length) + 1);
        status = U_ZERO_ERROR;
        length = uspoof_getSkeleton(checker, 0, source, int32_t(text.size()), skeleton.data(),
                                    int32_t(skeleton.size()), &status);
    }
    if (U_FAILURE(status))
        return text;
    return QString(reinterpret_cast<const QChar *>(skeleton.data()), length);
}

// Letters that ICU's confusables data leaves as they are, though they are drawn as a Latin letter of
// another size, and a comparison that ignores case reads them as that letter: the Latin small capitals
// (U+1D00 "LATIN LETTER SMALL CAPITAL A" and the like, known by their names), the letters ICU's
// skeleton gives for the small-capital forms of other scripts (Cyrillic к and м become ĸ and ʍ, т and
// н become ᴛ and ʜ), and the Coptic letters drawn as the Latin ones of the same Greek origin (Coptic
// small letters are small capitals in form). Zero when the letter is none of these.
char32_t smallCapitalLetter(char32_t code)
{
    switch (code) {
    case 0x0138: // ĸ, LATIN SMALL LETTER KRA
        return U'k';
    case 0x028D: // ʍ, LATIN SMALL LETTER TURNED W
        return U'm';
    default:
        break;
    }
    if (code >= 0x2C80 && code <= 0x2CAD) {
        // The Coptic alphabet in pairs, capital then small: ALFA, VIDA, GAMMA, DALDA, EIE, SOU, ZATA,
        // HATE, THETHE, IAUDA, KAPA, LAULA, MI, NI, KSI, O, PI, RO, SIMA, TAU, UA, FI, KHI.
        static constexpr char32_t coptic[] = {U'a', U'b', 0,    0,    U'e', 0,    U'z', U'h',
                                              0,    U'i', U'k', 0,    U'm', U'n', 0,    U'o',
                                              0,    U'p', U'c', U't', U'y', 0,    U'x'};
        return coptic[(code - 0x2C80) / 2];
    }
    char name[128];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_charName(UChar32(code), U_UNICODE_CHAR_NAME, name, sizeof name, &status);
    static constexpr char smallCapital[] = "LATIN LETTER SMALL CAPITAL ";
    constexpr int32_t prefix = int32_t(sizeof smallCapital) - 1;
    if (U_FAILURE(status) || length != prefix + 1 || std::strncmp(name, smallCapital, size_t(prefix)) != 0 ||
        name[prefix] < 'A' || name[prefix] > 'Z')
        return 0;
    return char32_t(name[prefix] - 'A' + 'a');
}

// A text as a comparison that ignores case and looks sees it: compatibility forms taken apart to their
// plain letters (a full-width Ｃ, a circled Ⓒ, a superscript ᵃ), accented letters to letter and accent,
// with the accents and what is drawn as nothing dropped, case folded, and small capitals read as their
// letters.
QString foldedLetters(const QString &text)
{
    QString letters;
    // Unicode's compatibility caseless form: folding may leave what taking apart changes, and back.
    const QList<uint> codes = text.toCaseFolded()
                                  .normalized(QString::NormalizationForm_KD)
                                  .toCaseFolded()
                                  .normalized(QString::NormalizationForm_KD)
                                  .toUcs4();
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
        const char32_t letter = smallCapitalLetter(char32_t(code));
        letters.append(QStringView(QChar::fromUcs4(letter ? letter : char32_t(code))));
    }
    return letters;
}

// What a name looks like in a listing, to compare by: its letters folded (foldedLetters) and ICU's
// confusables skeleton taken in turn, until that changes nothing more; once from the name as it is,
// once from its folded letters, as each catches what the other cannot. The skeleton turns a circled Ⓒ
// into a ©, which no compatibility form takes apart, where folding first gives it the C it is drawn
// as; folding first turns a Greek capital Ν into ν, drawn like a v, where the skeleton of the name as it
// is reads it as N. The skeleton may give a small capital or a compatibility form, and a small letter
// may look like another than its capital does, so each skeleton is folded again. A Windows file system
// ignores case, so capital I and small i are one letter there: l, I, i and 1 all read as i, and 0 as o.
QStringList lookAlikeSkeletons(const QString &name)
{
    QStringList skeletons;
    for (const QString &start : {name, foldedLetters(name)}) {
        QString skeleton = foldedLetters(confusableSkeleton(start));
        for (int round = 0; round < 4; ++round) {
            const QString next = foldedLetters(confusableSkeleton(skeleton));
            if (next == skeleton)
                break;
            skeleton = next;
        }
        skeleton.replace(QLatin1Char('l'), QLatin1Char('i'));
        skeleton.replace(QLatin1Char('1'), QLatin1Char('i'));
        skeleton.replace(QLatin1Char('0'), QLatin1Char('o'));
        // Windows opens "Info.log." and "Info.log " as "Info.log", and any case as any other.
        while (skeleton.endsWith(QLatin1Char('.')) || skeleton.endsWith(QLatin1Char(' ')))
            skeleton.chop(1);
        if (!skeletons.contains(skeleton))
            skeletons.append(skeleton);
    }
    return skeletons;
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
    static const QStringList logs = [] {
        QStringList skeletons;
        for (const QString &log : names())
            skeletons << lookAlikeSkeletons(log);
        return skeletons;
    }();
    static const QString rotation = lookAlikeSkeletons(QStringLiteral(".bak")).constFirst();
    const QStringList skeletons = lookAlikeSkeletons(fileName);
    return std::any_of(skeletons.cbegin(), skeletons.cend(), [](QString name) {
        if (name.endsWith(rotation))
            name.chop(rotation.size());
        return logs.contains(name);
    });
}
