#include "ProgramLogs.h"

#include <QHash>

#include <unicode/uchar.h>
#include <unicode/uscript.h>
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

// Whether a text holds a plain Latin letter or digit.
bool hasPlainLetter(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.unicode() < 0x80 && c.isLetterOrNumber(); });
}

// A Latin letter that Unicode names as a letter with something grown onto it, a hook, a stroke, a tail
// ("LATIN SMALL LETTER V WITH HOOK"), and that is not a letter with an accent beside it (no form takes
// it apart): the confusables may draw it as another plain letter (ʋ as u), and a listing shows the
// letter it grew from all the same.
bool isLetterWithAddition(char32_t code)
{
    UErrorCode status = U_ZERO_ERROR;
    if (uscript_getScript(UChar32(code), &status) != USCRIPT_LATIN || U_FAILURE(status))
        return false;
    const QString character = QString::fromUcs4(&code, 1);
    if (character.normalized(QString::NormalizationForm_KD) != character)
        return false;
    char name[128];
    status = U_ZERO_ERROR;
    const int32_t length = u_charName(UChar32(code), U_UNICODE_CHAR_NAME, name, sizeof name, &status);
    return U_SUCCESS(status) && length > 0 && std::strncmp(name, "LATIN ", 6) == 0 &&
           std::strstr(name, " LETTER ") != nullptr && std::strstr(name, " WITH ") != nullptr;
}

// A character with its compatibility form taken apart and its accents (and what is drawn as nothing)
// taken off: they sit apart from the letter.
QString withoutAccents(const QString &character)
{
    QString base;
    for (const uint code : character.normalized(QString::NormalizationForm_KD).toUcs4()) {
        if (!QChar::isMark(char32_t(code)) && QChar::category(char32_t(code)) != QChar::Other_Format)
            base.append(QStringView(QChar::fromUcs4(char32_t(code))));
    }
    return base;
}

// Whether a character is drawn as plain Latin letters as it is: its compatibility form and its accents
// taken off (they sit apart from the letter), then ICU's confusables skeleton, and nothing more. Folding
// its case first, or dropping a hook, bar, stroke or tail that the skeleton draws onto a letter (ł as l
// with a stroke, ƙ as k with a hook, Ғ as Γ with a stroke) or that the letter is named with, reads it as
// a letter a listing does not show: ς folds to σ, drawn as o, where a listing shows a c with a tail.
bool drawnPlainAsIs(const QString &character)
{
    const QList<uint> codes = character.toUcs4();
    if (codes.size() == 1 && isLetterWithAddition(char32_t(codes.constFirst())))
        return false;
    QString drawn;
    for (const uint code : confusableSkeleton(withoutAccents(character)).toUcs4()) {
        const char32_t letter = smallCapitalLetter(char32_t(code));
        drawn.append(QStringView(QChar::fromUcs4(letter ? letter : char32_t(code))));
    }
    return !drawn.isEmpty() && std::all_of(drawn.cbegin(), drawn.cend(), [](QChar c) {
        return c.unicode() < 0x80 && c.isLetterOrNumber();
    });
}

// What one character of a name looks like in a listing: its letters folded (foldedLetters) and ICU's
// confusables skeleton taken in turn, until that changes nothing more; once from the character as it is,
// once from its folded letters, as each catches what the other cannot. The skeleton turns a circled Ⓒ
// into a ©, which no compatibility form takes apart, where folding first gives it the C it is drawn as;
// folding first turns a Greek capital Ν into ν, drawn like a v, where the skeleton of the letter as it
// is reads it as N. The skeleton may give a small capital or a compatibility form, and a small letter
// may look like another than its capital does, so each skeleton is folded again. A letter these read as
// a Latin one only through folding or a dropped hook, bar or stroke (drawnPlainAsIs) is read for that
// letter without certainty: it is also read as itself, a letter drawn like no Latin one, which may stand
// in for one.
QStringList readingsOf(const QString &character)
{
    QStringList readings;
    for (const QString &start : {character, foldedLetters(character)}) {
        QString skeleton = foldedLetters(confusableSkeleton(start));
        for (int round = 0; round < 4; ++round) {
            const QString next = foldedLetters(confusableSkeleton(skeleton));
            if (next == skeleton)
                break;
            skeleton = next;
        }
        if (!readings.contains(skeleton))
            readings.append(skeleton);
    }
    if (std::any_of(readings.cbegin(), readings.cend(), hasPlainLetter) && !drawnPlainAsIs(character) &&
        !readings.contains(character))
        readings.append(character);
    return readings;
}

// Whether a letter of another script is a twin of a Latin one: as it is, or with its compatibility form
// and accents taken off, ICU's confusables draw it as that Latin letter, at its size (a Cyrillic "а",
// "с", "і", a Greek "ο", "ρ", "ϲ"; not a small capital, such as a Cyrillic "т").
bool isTwinOfLatin(const QString &character)
{
    const auto latinLetter = [](const QString &drawn) {
        return drawn.size() == 1 && drawn.at(0).unicode() < 0x80 && drawn.at(0).isLetter();
    };
    return latinLetter(confusableSkeleton(character)) ||
           latinLetter(confusableSkeleton(withoutAccents(character)));
}

// A letter of the Cyrillic (Ukrainian "ґ" among them) or Greek alphabets as their languages write them
// (accents taken off): a word of those languages is the script's own, its letters no stand-ins for Latin
// ones unless ICU draws them as such (a Cyrillic "с" for a "c"), however many of its letters are.
bool isAlphabetLetter(const QString &folded)
{
    if (folded.size() != 1)
        return false;
    const char16_t code = folded.at(0).unicode();
    return (code >= 0x0430 && code <= 0x045F) || code == 0x0491 || (code >= 0x03B1 && code <= 0x03C9);
}

// What a piece of a name stands for where it is compared with a log's letters.
enum class Reads
{
    Letter,   // this Latin letter or digit
    AnyOne,   // any one letter: a Latin one that no confusable draws as a plain one (with a hook, a bar,
              // turned), drawn as a Latin letter all the same
    StandIn,  // any one letter, where few are: a letter of another script drawn like no Latin one, in a
              // word that reads as Latin
    MayStand, // a sign between letters (a middle dot, a bullet, a negative circled letter): nothing or
              // the letter it may be drawn as
    Nothing,  // ASCII punctuation and blanks, which a listing shows as themselves
    Other     // a letter of a word of another language: no log's letter
};

struct Piece
{
    Reads reads;
    char letter = 0;
};

// A character of a name as the pieces of each of its readings.
struct Character
{
    QList<QList<Piece>> readings;
    bool latin = false; // some reading gives a plain Latin letter or digit
};

// How many of a log's letters may be filled by letters of other scripts drawn like no Latin one: one in
// four, and one in any name. A listing shows a name as a log's where three in four of its letters are
// read for certain ("Coппectioпs.log", with three Cyrillic п, is Connections.log); short words with a
// code beside them, stretched letter by letter, are not.
int standInsAllowed(int letters)
{
    return std::max(1, letters / 4);
}

// Whether one of the pieces' readings, character after character, spells the letters of target with no
// more letters of other scripts standing in than standInsAllowed lets in. The set of positions in target
// reached so far is carried as bits, one set for each count of stand-ins used.
bool spells(const QList<Character> &characters, const QByteArray &target)
{
    const int length = int(target.size());
    const int allowed = standInsAllowed(length);
    const quint64 all = (quint64(1) << (length + 1)) - 1;
    std::vector<quint64> reached(size_t(allowed) + 1, 0);
    reached[0] = 1;
    const auto letterMoves = [&](quint64 at, char letter) {
        quint64 moved = 0;
        for (int i = 0; i < length; ++i) {
            if ((at & (quint64(1) << i)) && target.at(i) == letter)
                moved |= quint64(1) << (i + 1);
        }
        return moved;
    };
    for (const Character &character : characters) {
        std::vector<quint64> next(reached.size(), 0);
        for (const QList<Piece> &reading : character.readings) {
            std::vector<quint64> at = reached;
            for (const Piece &piece : reading) {
                // From the highest count down, so a stand-in moves each position once.
                for (int used = allowed; used >= 0; --used) {
                    const quint64 from = at[size_t(used)];
                    // One letter further on, from this count or (a stand-in) from the one below.
                    const quint64 moved = (from << 1) & all & ~quint64(1);
                    const quint64 filled = used > 0 ? (at[size_t(used) - 1] << 1) & all & ~quint64(1) : 0;
                    switch (piece.reads) {
                    case Reads::Letter:
                        at[size_t(used)] = letterMoves(from, piece.letter);
                        break;
                    case Reads::AnyOne:
                        at[size_t(used)] = moved;
                        break;
                    case Reads::StandIn:
                        at[size_t(used)] = filled;
                        break;
                    case Reads::MayStand:
                        at[size_t(used)] = from | moved;
                        break;
                    case Reads::Nothing:
                        break;
                    case Reads::Other:
                        at[size_t(used)] = 0;
                        break;
                    }
                }
            }
            for (size_t used = 0; used < next.size(); ++used)
                next[used] |= at[used];
        }
        reached = next;
        if (std::all_of(reached.cbegin(), reached.cend(), [](quint64 bits) { return bits == 0; }))
            return false;
    }
    return std::any_of(reached.cbegin(), reached.cend(),
                       [&](quint64 bits) { return bits & (quint64(1) << length); });
}

// A name as a listing shows it, character by character. Letters are read as the Latin letters they are
// drawn like (readingsOf); a Windows file system ignores case, so capital I and small l (and the digit 1)
// are one letter there, read as i, and 0 as o. A letter that still is no plain Latin one may stand in for
// a letter: a Latin one with a hook or a bar, turned or otherwise changed, wherever it is; a letter of
// another script only where the word it is in reads as Latin: where it is one of fewer letters of its
// script among more of other scripts (an Armenian "Լ" among Latin letters, a Cyrillic "ж" in "Inжo"), its
// script's twins of Latin letters counted with the others (the Cyrillic "п" in "Іпfo", "Ғ" in "Ғаtаl"), or
// where all the word's other letters are drawn as Latin ones (the Armenian "Լօց", "Log" in a listing),
// the Cyrillic and Greek alphabets' own letters aside. Otherwise it is a letter of a word of its own
// language, "Дача" beside a code "L" as much as "Журнал", and stands for none. Signs and punctuation
// outside ASCII (middle dots, bullets, negative circled or squared letters) may stand for a letter or for
// nothing; ASCII punctuation and blanks show as themselves, between the letters. A word is a run of
// letters, digits and marks.
QList<Character> charactersOf(const QString &name)
{
    struct Origin
    {
        int script = USCRIPT_COMMON;
        bool alphabet = false; // a letter of the Cyrillic or Greek alphabet
        bool letter = false;
        bool twin = false;   // of another script, drawn as a Latin letter at its size (isTwinOfLatin)
        bool inWord = false; // a letter, digit, mark or invisible joiner
    };
    QList<Character> characters;
    QList<Origin> origins;
    const QList<uint> codes = name.toUcs4();
    for (const uint code : codes) {
        const QString character = QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
        Character read;
        for (const QString &reading : readingsOf(character)) {
            QList<Piece> pieces;
            for (const uint drawn : reading.toUcs4()) {
                if (drawn < 0x80 && QChar::isLetterOrNumber(char32_t(drawn))) {
                    char letter = char(drawn);
                    if (letter == 'l' || letter == '1')
                        letter = 'i';
                    else if (letter == '0')
                        letter = 'o';
                    pieces.append({Reads::Letter, letter});
                    read.latin = true;
                } else if (drawn < 0x80) {
                    // A letter drawn as a sign (the click letter "ǃ" as "!") may still pass for one.
                    pieces.append({code < 0x80 ? Reads::Nothing : Reads::MayStand});
                } else if (QChar::isLetterOrNumber(char32_t(drawn)) &&
                           QChar::category(char32_t(drawn)) != QChar::Letter_Modifier) {
                    // Settled below, with the word it is in. A ligature taken apart into letters drawn
                    // like no Latin one is still one sign.
                    if (pieces.isEmpty() || pieces.constLast().reads != Reads::AnyOne)
                        pieces.append({Reads::AnyOne});
                } else {
                    pieces.append({Reads::MayStand});
                }
            }
            read.readings.append(pieces);
        }
        Origin origin;
        UErrorCode status = U_ZERO_ERROR;
        origin.script = int(uscript_getScript(UChar32(code), &status));
        origin.alphabet = isAlphabetLetter(foldedLetters(character));
        origin.letter = QChar::isLetter(char32_t(code));
        origin.twin = origin.letter && origin.script != USCRIPT_LATIN && isTwinOfLatin(character);
        origin.inWord = QChar::isLetterOrNumber(char32_t(code)) || QChar::isMark(char32_t(code)) ||
                        QChar::category(char32_t(code)) == QChar::Other_Format;
        origins.append(origin);
        characters.append(read);
    }
    const auto common = [](int script) {
        return script == USCRIPT_COMMON || script == USCRIPT_INHERITED || script == USCRIPT_UNKNOWN;
    };
    qsizetype wordStart = 0;
    for (qsizetype i = 0; i <= characters.size(); ++i) {
        if (i < characters.size() && origins.at(i).inWord)
            continue;
        // The word's letters by script (and those of them that are no twins of Latin ones), and how many of
        // them are drawn as Latin ones.
        QHash<int, int> byScript;
        QHash<int, int> untwinned;
        int scriptLetters = 0;
        int drawn = 0;
        int undrawn = 0;
        for (qsizetype j = wordStart; j < i; ++j) {
            const Origin &origin = origins.at(j);
            if (!origin.letter)
                continue;
            (characters.at(j).latin ? drawn : undrawn)++;
            if (!common(origin.script)) {
                ++byScript[origin.script];
                untwinned[origin.script] += origin.twin ? 0 : 1;
                ++scriptLetters;
            }
        }
        for (qsizetype j = wordStart; j < i; ++j) {
            const Origin &origin = origins.at(j);
            if (!origin.letter || common(origin.script) || origin.script == USCRIPT_LATIN)
                continue;
            const int own = byScript.value(origin.script);
            // Among the twins of its own script the word reads as the Latin letters they are drawn as
            // ("Ғаtаl", "Іпfo"), where its script's other letters are one in three at most: a word of that
            // language has more of them ("Дата" beside a code "L").
            const bool amongOthers =
                own < scriptLetters - own || untwinned.value(origin.script) * 3 <= scriptLetters;
            // The word's one letter drawn like no Latin one; a letter drawn as one, if not for certain,
            // is read as it is drawn in a word of its own script ("ғаға" is no Latin word).
            const bool drawnWord = !origin.alphabet && !characters.at(j).latin && undrawn <= 1 && drawn >= 2;
            const bool standIn = amongOthers || drawnWord;
            for (QList<Piece> &reading : characters[j].readings) {
                for (Piece &piece : reading) {
                    if (piece.reads == Reads::AnyOne)
                        piece.reads = standIn ? Reads::StandIn : Reads::Other;
                    else if (piece.reads == Reads::MayStand && !standIn)
                        piece.reads = Reads::Other;
                }
            }
        }
        wordStart = i + 1;
    }
    return characters;
}

// The letters of a program log's name as the comparison reads them ("infoiog" for "Info.log").
QByteArray lettersOf(const QString &name)
{
    QByteArray letters;
    for (const Character &character : charactersOf(name)) {
        for (const Piece &piece : character.readings.constFirst()) {
            if (piece.reads == Reads::Letter)
                letters.append(piece.letter);
        }
    }
    return letters;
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
    // Every log's letters, and those of its rotation (".bak").
    static const QList<QByteArray> logs = [] {
        QList<QByteArray> letters;
        const QByteArray rotation = lettersOf(QStringLiteral(".bak"));
        for (const QString &log : names())
            letters << lettersOf(log) << lettersOf(log) + rotation;
        return letters;
    }();
    const QList<Character> characters = charactersOf(fileName);
    return std::any_of(logs.cbegin(), logs.cend(),
                       [&](const QByteArray &log) { return spells(characters, log); });
}
