#include "ProgramLogs.h"

namespace {

// Letters of other scripts drawn like Latin ones in the usual fonts: each one of lookAlikes is read as
// the Latin letter at the same place of latinLetters.
const QString lookAlikes = QStringLiteral(
    // Cyrillic
    u"\u0410\u0412\u0415\u041A\u041C\u041D\u041E\u0420\u0421\u0422\u0423\u0425\u0405\u0406\u0408\u0430\u0432"
    u"\u0435\u043A\u043C\u043D\u043E\u0440\u0441\u0442\u0443\u0445\u0455\u0456\u0458\u04BB\u04CF\u0501\u051B"
    u"\u051D\u0457\u0451"
    // Greek
    u"\u0391\u0392\u0395\u0396\u0397\u0399\u039A\u039C\u039D\u039F\u03A1\u03A4\u03A5\u03A7\u03BF\u03B9\u03BD"
    u"\u03C1"
    // Latin letters that pass for others (dotless i, iota, dental click)
    u"\u0131\u0269\u01C0");
const QString latinLetters = QStringLiteral("ABEKMHOPCTYXSIJabekmhopctyxsijhldqwie"
                                            "ABEZHIKMNOPTYXoivp"
                                            "iil");

char32_t latinLookAlike(char32_t c)
{
    const qsizetype at = c <= 0xFFFF ? lookAlikes.indexOf(QChar(char16_t(c))) : -1;
    return at < 0 ? c : char32_t(latinLetters.at(at).unicode());
}

// What a name looks like in a listing, to compare by.
QString lookAlikeSkeleton(const QString &name)
{
    QString skeleton;
    const QList<uint> codes = name.normalized(QString::NormalizationForm_KC).toUcs4();
    for (const uint code : codes) {
        switch (QChar::category(char32_t(code))) {
        case QChar::Other_Format:
        case QChar::Other_Control:
        case QChar::Mark_NonSpacing:
        case QChar::Mark_Enclosing:
            continue;
        default:
            break;
        }
        // Fillers drawn as nothing.
        if (code == 0x115F || code == 0x1160 || code == 0x3164 || code == 0xFFA0)
            continue;
        const char32_t c = latinLookAlike(char32_t(code));
        skeleton.append(QStringView(QChar::fromUcs4(c)));
    }
    // Windows opens "Info.log." and "Info.log " as "Info.log", and any case as any other.
    while (skeleton.endsWith(QLatin1Char('.')) || skeleton.endsWith(QLatin1Char(' ')))
        skeleton.chop(1);
    return skeleton.toCaseFolded();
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
