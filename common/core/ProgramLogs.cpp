#include "ProgramLogs.h"

#include <unicode/uspoof.h>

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

// What a name looks like in a listing, to compare by: its confusables skeleton, taken apart
// (compatibility forms to their plain letters, accented letters to letter and accent) with the accents
// and what is drawn as nothing dropped, case folded, and the skeleton of that folded again (a small
// letter may look like another than its capital does). A Windows file system ignores case, so capital
// I and small i are one letter there: l, I, i and 1 all read as i, and 0 as o.
QString lookAlikeSkeleton(const QString &name)
{
    QString letters;
    const QList<uint> codes = confusableSkeleton(name).normalized(QString::NormalizationForm_KD).toUcs4();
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
    QString skeleton = confusableSkeleton(letters.toCaseFolded()).toCaseFolded();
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
    static const QString rotation = lookAlikeSkeleton(QStringLiteral(".bak"));
    if (name.endsWith(rotation))
        name.chop(rotation.size());
    static const QStringList logs = [] {
        QStringList skeletons;
        for (const QString &log : names())
            skeletons << lookAlikeSkeleton(log);
        return skeletons;
    }();
    return logs.contains(name);
}
