// The names a script may not give its files in the log folder: the program's logs and their rotations,
// and every name that passes for one in a listing. Swept kind by kind, each letter of a kind put in the
// logs' names in turn: letters of other scripts among Latin ones or among their own script's twins of
// Latin ones, Latin letters with a hook, a bar or turned, dots, bullets and other signs between the letters,
// negative circled and squared letters and regional indicators, and the kinds the confusables draw alike;
// beside them the names of a script's own, in Cyrillic, Greek, other scripts, with a Latin code beside them,
// with accents or one plain letter off, which stay written.

#include "ProgramLogs.h"

#include <QHash>
#include <QTest>

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/uspoof.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

namespace {

QString fromCode(char32_t code)
{
    return QString::fromUcs4(&code, 1);
}

// ICU's confusables skeleton of one character.
QString skeletonOf(char32_t code)
{
    static const std::unique_ptr<USpoofChecker, void (*)(USpoofChecker *)> checker = [] {
        UErrorCode status = U_ZERO_ERROR;
        return std::unique_ptr<USpoofChecker, void (*)(USpoofChecker *)>(uspoof_open(&status), uspoof_close);
    }();
    const QString text = fromCode(code);
    UChar out[64];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uspoof_getSkeleton(checker.get(), 0, reinterpret_cast<const UChar *>(text.utf16()),
                                              int32_t(text.size()), out, 64, &status);
    return U_FAILURE(status) ? QString() : QString(reinterpret_cast<const QChar *>(out), length);
}

// Whether a text holds a plain Latin letter or digit, as the character is taken apart or drawn.
bool hasPlainLetter(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x80 && c.isLetterOrNumber())
            return true;
    }
    return false;
}

// A small capital (ĸ and ʍ among them), which a comparison that ignores case reads as its letter.
bool isSmallCapital(char32_t c)
{
    char name[128];
    UErrorCode status = U_ZERO_ERROR;
    u_charName(UChar32(c), U_UNICODE_CHAR_NAME, name, sizeof name, &status);
    return QByteArray(name).startsWith("LATIN LETTER SMALL CAPITAL ") || c == 0x0138 || c == 0x028D;
}

// Whether a letter, taken apart, case folded and drawn as the confusables draw it, round after round,
// gives a plain Latin letter or a small capital.
bool drawnPlain(char32_t code)
{
    const auto smallCapital = [](const QString &text) {
        const QList<uint> codes = text.toUcs4();
        return std::any_of(codes.cbegin(), codes.cend(), [](uint c) { return isSmallCapital(char32_t(c)); });
    };
    QString text = fromCode(code);
    for (int round = 0; round < 4; ++round) {
        const QString folded = text.toCaseFolded().normalized(QString::NormalizationForm_KD);
        QString next;
        for (const char32_t c : folded.toUcs4())
            next += skeletonOf(c);
        next = next.toCaseFolded().normalized(QString::NormalizationForm_KD);
        if (hasPlainLetter(folded) || hasPlainLetter(next) || smallCapital(folded) || smallCapital(next))
            return true;
        text = next;
    }
    return false;
}

// Whether a letter is drawn as a plain Latin one only once its case is folded or what the confusables draw
// onto it is dropped: with its compatibility form and its accents taken off, the confusables draw it as no
// plain letter (ς as itself, Ғ as Γ with a stroke, ł as l with a stroke), or Unicode names it a Latin
// letter with something grown onto it (ʋ, "V WITH HOOK", drawn as u).
bool drawnPlainOnlyFolded(char32_t code)
{
    if (!drawnPlain(code))
        return false;
    const QString letter = fromCode(code);
    char name[128];
    UErrorCode status = U_ZERO_ERROR;
    u_charName(UChar32(code), U_UNICODE_CHAR_NAME, name, sizeof name, &status);
    if (QByteArray(name).startsWith("LATIN ") && QByteArray(name).contains(" WITH ") &&
        letter.normalized(QString::NormalizationForm_KD) == letter)
        return true;
    QString drawn;
    for (const char32_t c : letter.normalized(QString::NormalizationForm_KD).toUcs4()) {
        if (!QChar::isMark(c))
            drawn += skeletonOf(c);
    }
    for (const char32_t c : drawn.toUcs4()) {
        if ((c >= 0x80 || !QChar::isLetterOrNumber(c)) && !isSmallCapital(c))
            return true;
    }
    return drawn.isEmpty();
}

// Letters that nothing draws as a plain Latin one: the ones a comparison by letters lets through, one at a
// time.
QList<char32_t> undrawnLetters(const std::function<bool(char32_t)> &wanted)
{
    QList<char32_t> letters;
    for (char32_t code = 0x80; code < 0x20000; ++code) {
        if (u_isalpha(UChar32(code)) && u_charType(UChar32(code)) != U_MODIFIER_LETTER && wanted(code) &&
            !drawnPlain(code))
            letters.append(code);
    }
    return letters;
}

int scriptOf(char32_t code)
{
    UErrorCode status = U_ZERO_ERROR;
    return int(uscript_getScript(UChar32(code), &status));
}

// A script's twins of Latin letters: the first of its alphabet's letters (no small capitals or modifier
// letters) that the confusables draw as each Latin letter, at its size.
QHash<QChar, QString> twinsOf(int script)
{
    const auto smallCapital = [](char32_t code) {
        char name[128];
        UErrorCode status = U_ZERO_ERROR;
        u_charName(UChar32(code), U_UNICODE_CHAR_NAME, name, sizeof name, &status);
        return QByteArray(name).contains(" SMALL CAPITAL ");
    };
    QHash<QChar, QString> twins;
    for (char32_t code = 0x80; code < 0x20000; ++code) {
        const int8_t type = u_charType(UChar32(code));
        if ((type != U_UPPERCASE_LETTER && type != U_LOWERCASE_LETTER) || scriptOf(code) != script ||
            smallCapital(code))
            continue;
        const QString skeleton = skeletonOf(code);
        if (skeleton.size() == 1 && skeleton.at(0).unicode() < 0x80 && skeleton.at(0).isLetter() &&
            !twins.contains(skeleton.at(0)))
            twins.insert(skeleton.at(0), fromCode(code));
    }
    return twins;
}

// Every place of a letter in the logs' names and their rotations, one after the other.
struct Places
{
    Places()
    {
        for (const QString &log : ProgramLogs::names()) {
            for (const QString &name : {log, log + QStringLiteral(".bak")}) {
                for (qsizetype at = 0; at < name.size(); ++at) {
                    if (name.at(at).isLetter())
                        places.append({name, at});
                }
            }
        }
    }
    // The next name with its next letter replaced by instead.
    QString next(const QString &instead)
    {
        const auto &[name, at] = places.at(turn++ % places.size());
        return name.left(at) + instead + name.mid(at + 1);
    }
    QList<QPair<QString, qsizetype>> places;
    qsizetype turn = 0;
};

void addRow(const char *kind, const QString &name, bool refused)
{
    QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(kind), name))) << name << refused;
}

} // namespace

class TestProgramLogs : public QObject
{
    Q_OBJECT

private slots:
    void names_data();
    void names();
};

void TestProgramLogs::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("refused");

    for (const QString &log : ProgramLogs::names()) {
        addRow("log", log, true);
        addRow("rotation", log + QStringLiteral(".bak"), true);
        addRow("other case", log.toUpper(), true);
    }
    // What the kinds below grew from.
    for (const QString &name : {QStringLiteral("Critical.\u053Cog"), QStringLiteral("Critical\u00B7log"),
                                QStringLiteral("\U0001F152ritical.log"), QStringLiteral("Cri\u0288ical.log"),
                                QStringLiteral("\u0188ritical.log"), QStringLiteral("Cr\u1D09tical.log")})
        addRow("found", name, true);

    // A letter of another script among Latin ones, drawn like no Latin letter.
    Places places;
    const QList<int> otherScripts = {USCRIPT_ARMENIAN, USCRIPT_GEORGIAN, USCRIPT_HEBREW,
                                     USCRIPT_ARABIC,   USCRIPT_ETHIOPIC, USCRIPT_CANADIAN_ABORIGINAL,
                                     USCRIPT_TIFINAGH, USCRIPT_BOPOMOFO, USCRIPT_DEVANAGARI,
                                     USCRIPT_VAI};
    for (const char32_t code : undrawnLetters([&](char32_t c) { return otherScripts.contains(scriptOf(c)); }))
        addRow("another script", places.next(fromCode(code)), true);
    // A Latin letter no form takes apart: with a hook, a bar, a stroke, turned, ...
    for (const char32_t code : undrawnLetters([](char32_t c) { return scriptOf(c) == USCRIPT_LATIN; }))
        addRow("changed Latin", places.next(fromCode(code)), true);
    // Dots and signs between the letters, or for the dot: every one drawn as a middle dot or a full stop.
    QList<char32_t> dots;
    for (char32_t code = 0x80; code < 0x20000; ++code) {
        const QString skeleton = skeletonOf(code);
        if (skeleton == QStringLiteral("\u00B7") || skeleton == QStringLiteral("."))
            dots.append(code);
    }
    for (const char32_t extra : {U'\u2219', U'\u22C5', U'\u2022', U'\u2E33', U'\u2027', U'\u02D1'}) {
        if (!dots.contains(extra))
            dots.append(extra);
    }
    for (const QString &log : ProgramLogs::names()) {
        for (const char32_t dot : std::as_const(dots)) {
            QString name = log;
            addRow("another dot", name.replace(QLatin1Char('.'), fromCode(dot)), true);
        }
        addRow("between the letters",
               log.left(2) + fromCode(dots.value(log.size() % dots.size())) + log.mid(2), true);
        for (const QString &between :
             {QStringLiteral("-"), QStringLiteral("_"), QStringLiteral(" "), QString()}) {
            QString name = log;
            addRow("ASCII for the dot", name.replace(QLatin1Char('.'), between), true);
        }
    }
    // Negative circled and squared letters, squared ones and regional indicators, for each letter.
    for (const QString &log : ProgramLogs::names()) {
        for (qsizetype at = 0; at < log.size(); ++at) {
            const char16_t letter = log.at(at).toUpper().unicode();
            if (letter < u'A' || letter > u'Z')
                continue;
            for (const char32_t first : {U'\U0001F150', U'\U0001F170', U'\U0001F130', U'\U0001F1E6'})
                addRow("sign of a letter", log.left(at) + fromCode(first + (letter - u'A')) + log.mid(at + 1),
                       true);
        }
    }
    // The kinds the confusables and the compatibility forms draw alike, on each log's first letter.
    for (const QString &log : ProgramLogs::names()) {
        const char16_t letter = log.at(0).toUpper().unicode();
        for (const char32_t first : {U'\uFF21', U'\u24B6', U'\U0001D400', U'\U0001D5A0'})
            addRow("compatibility form", fromCode(first + (letter - u'A')) + log.mid(1), true);
    }
    for (const QString &name : {QStringLiteral("\u0421ritical.log"), QStringLiteral("Inf\u043E.l\u043Eg"),
                                QStringLiteral("Fatal.l\u039Fg"), QStringLiteral("\u13DFritical.log"),
                                QStringLiteral("Criti\u1D04al.log"), QStringLiteral("Inf\u2C9F.log"),
                                QStringLiteral("\uA4F2nfo.log"), QStringLiteral("Cri\u0307tical.log"),
                                QStringLiteral("Cr\u00EDtical.log"), QStringLiteral("Fata1.L0G"),
                                QStringLiteral("Critica\u007C.log")})
        addRow("drawn alike", name, true);
    // Cyrillic letters among Latin ones, three п of the fourteen letters of Connections.log among them.
    for (const QString &name : {QStringLiteral("Co\u043F\u043Fections.log"), QStringLiteral("In\u0436o.log"),
                                QStringLiteral("Co\u043F\u043Fectio\u043Fs.log"),
                                QStringLiteral("Co\u043F\u043Fectio\u043Fs.log.bak")})
        addRow("mixed scripts", name, true);
    // Letters read as another Latin one only once folded or stripped of a stroke: the Greek final ς
    // (folded to σ, drawn as o) for the c in each of its places, the Cyrillic Ғ and ғ (Γ and г with a
    // stroke) for F, the Latin ʋ (a v with a hook, drawn by the confusables as u) for v.
    for (const QString &log : ProgramLogs::names()) {
        for (qsizetype at = 0; at < log.size(); ++at) {
            if (log.at(at).toLower() == QLatin1Char('c'))
                addRow("final sigma", log.left(at) + QChar(0x03C2) + log.mid(at + 1), true);
        }
    }
    for (const QString &name :
         {QStringLiteral("\u0492atal.log"), QStringLiteral("\u0493atal.log"),
          QStringLiteral("\u028BirtualPKU.log"), QStringLiteral("CanalLocalSer\u028Ber.log"),
          QStringLiteral("\u01B2irtualPKU.log")})
        addRow("folded or stroked", name, true);
    // Every letter so read, in the logs' names in turn.
    Places foldedPlaces;
    for (char32_t code = 0x80; code < 0x20000; ++code) {
        if (u_isalpha(UChar32(code)) && u_charType(UChar32(code)) != U_MODIFIER_LETTER &&
            drawnPlainOnlyFolded(code))
            addRow("read only folded", foldedPlaces.next(fromCode(code)), true);
    }
    // A word of another script whose other letters are all drawn as Latin ones (Armenian "Լօց" for "Log"),
    // and Latin letters with a hook, however many.
    for (const QString &name :
         {QStringLiteral("Critical.\u053C\u0585\u0581"), QStringLiteral("\u0188ri\u0288ical.log"),
          QStringLiteral("\u0188ri\u0288i\u0188al.log")})
        addRow("drawn as Latin", name, true);

    // A letter of another script among its script's twins of Latin letters (a Cyrillic "а", "с", "і", a
    // Greek "ο", "ρ", an Armenian "օ"): in each place of each log's name, every other letter that has a
    // twin there replaced by it, refused as the letter among Latin ones is.
    for (const auto &[script, standIns] :
         {std::pair{USCRIPT_CYRILLIC, QList<char32_t>{U'\u043F', U'\u0436', U'\u0492'}},
          std::pair{USCRIPT_GREEK, QList<char32_t>{U'\u03C2', U'\u03BB', U'\u03C9'}},
          std::pair{USCRIPT_ARMENIAN, QList<char32_t>{U'\u053A'}}}) {
        const QHash<QChar, QString> twins = twinsOf(script);
        for (const QString &log : ProgramLogs::names()) {
            for (qsizetype at = 0; at < log.size(); ++at) {
                if (!log.at(at).isLetter())
                    continue;
                for (const char32_t standIn : standIns) {
                    QString name;
                    for (qsizetype i = 0; i < log.size(); ++i)
                        name += i == at ? fromCode(standIn) : twins.value(log.at(i), log.mid(i, 1));
                    addRow("twins beside", name, true);
                }
            }
        }
    }
    for (const QString &name :
         {QStringLiteral("\u0492\u0430t\u0430l.log"), QStringLiteral("\u0492\u0410\u0422\u0410L.LOG"),
          QStringLiteral("\u0421\u043E\u043F\u043F\u0435\u0441tio\u043Fs.log"),
          QStringLiteral("\u0421\u043E\u043F\u043F\u0435\u0441t\u0456\u043Ens.log"),
          QStringLiteral("\u0406\u043Ffo.log"), QStringLiteral("In\u0493\u043E.log"),
          QStringLiteral("\u04C0n\u0493o.log"), QStringLiteral("\u03C2rit\u03B9\u03C2\u03B1l.log"),
          QStringLiteral("s\u03C2r\u03B9\u03C1t.log")})
        addRow("twins beside", name, true);

    // Names of a script's own.
    for (const QString &name :
         {QStringLiteral("Журнал.log"), QStringLiteral("café.log"), QStringLiteral("Critical-report.log"),
          QStringLiteral("тревоги.txt"), QStringLiteral("alarms.txt"), QStringLiteral("événements.txt"),
          QStringLiteral("Критично.log"), QStringLiteral("Вход-Info.log"), QStringLiteral("Информация.log"),
          QStringLiteral("журнал тревог.txt"), QStringLiteral("Críticas.log"),
          QStringLiteral("Información.log"), QStringLiteral("Σκript.log"), QStringLiteral("Criticals.log"),
          QStringLiteral("Info.log.txt"), QStringLiteral("Info2.log"), QStringLiteral("Critical (1).log"),
          QStringLiteral("Отчёт Info.log"), QStringLiteral("Błąd.log"), QStringLiteral("Straße.log"),
          QStringLiteral("Ærø.log"), QStringLiteral("日志.log"), QStringLiteral("日志Info.log"),
          QStringLiteral("ログ.log"), QStringLiteral("Connection.log"), QStringLiteral("WebSockets.log"),
          QStringLiteral("script.js"), QStringLiteral("Infos.log"), QStringLiteral("Fatality.log"),
          QStringLiteral("-----.log"),
          // The logs' names in Cyrillic letters, which stand for other sounds, not for Latin letters.
          QStringLiteral("Инфо.log"), QStringLiteral("Критикал.log"), QStringLiteral("Фатал.log"),
          QStringLiteral("Скрипт.log"), QStringLiteral("Коннекшнс.log"), QStringLiteral("ВебСокет.log"),
          // Words with letters read as Latin ones only once folded or stripped of a stroke or a hook.
          QStringLiteral("Ғалам.log"), QStringLiteral("Қазақстан-A1.log"), QStringLiteral("Объект-A1.log"),
          QStringLiteral("Былина.log"), QStringLiteral("Θέμα.log"), QStringLiteral("λόγος.log"),
          QStringLiteral("Søren.log"), QStringLiteral("Łódź.log"), QStringLiteral("Đà Nẵng.log"),
          QStringLiteral("Đurđa-L.log"), QStringLiteral("ƙasa.log"), QStringLiteral("Өнер-F0.log")})
        addRow("own name", name, false);
    // Words of other languages, alone or with a Latin code or word beside them, which short words with a
    // code could once be stretched to fill letter by letter (Зал-A1 as Fatal.log, из-F0 as Info.log).
    for (const QString &name : {QStringLiteral("Зал-A1.log"),    QStringLiteral("Щит A1.log"),
                                QStringLiteral("ЛЭП-A1.log"),    QStringLiteral("Дача-L.log"),
                                QStringLiteral("из-F0.log"),     QStringLiteral("Склад-B2.log"),
                                QStringLiteral("Дата-L.log"),    QStringLiteral("Шлюз-L.log"),
                                QStringLiteral("Зал_A1.log"),    QStringLiteral("ЗалA1.log"),
                                QStringLiteral("ДатаL.log"),     QStringLiteral("Щит-A1.log.bak"),
                                QStringLiteral("Шафа-L.log"),    QStringLiteral("Ґанок-A1.log"),
                                QStringLiteral("Πάτα-L.log"),    QStringLiteral("Γάτα-L.log"),
                                QStringLiteral("ზონა-L.log"),    QStringLiteral("კარი-L.log"),
                                QStringLiteral("ჟურნალი-L.log"), QStringLiteral("אירועים.log"),
                                QStringLiteral("חיישן.log"),     QStringLiteral("חיבורים.log"),
                                QStringLiteral("שער-A1.log"),    QStringLiteral("التي.log"),
                                QStringLiteral("البث.log"),      QStringLiteral("حارس-L.log"),
                                QStringLiteral("Բուշ.log"),      QStringLiteral("բուն.log"),
                                QStringLiteral("Ֆորդ-A1.log"),   QStringLiteral("传感器-A1.log"),
                                QStringLiteral("警報ログ.log"),  QStringLiteral("センサー-F0.log"),
                                QStringLiteral("경보-A1.log")})
        addRow("word of a language", name, false);
    // Words with many letters drawn as Latin ones (а, о, с, е, р; ο, ρ, α), alone or with a code.
    for (const QString &name :
         {QStringLiteral("Сокет.log"), QStringLiteral("СокетL.log"), QStringLiteral("КаналL.log"),
          QStringLiteral("ИнфоL.log"), QStringLiteral("Сервер-PKU.log"), QStringLiteral("Сирена.log"),
          QStringLiteral("Σκριπτ.log"), QStringLiteral("Φάταλ.log"), QStringLiteral("Όροφος.log"),
          QStringLiteral("Օգնություն.log")})
        addRow("word of a language", name, false);
    // One plain letter off, or one more.
    for (const QString &log : ProgramLogs::names()) {
        for (qsizetype at = 0; at < log.size(); ++at) {
            if (log.at(at).isLetter())
                addRow("a letter off", log.left(at) + QLatin1Char('q') + log.mid(at + 1), false);
        }
        addRow("a letter more", log.left(1) + QLatin1Char('q') + log.mid(1), false);
    }
}

void TestProgramLogs::names()
{
    QFETCH(QString, name);
    QFETCH(bool, refused);
    QCOMPARE(ProgramLogs::isProgramLog(name), refused);
}

QTEST_GUILESS_MAIN(TestProgramLogs)
#include "tst_programlogs.moc"
