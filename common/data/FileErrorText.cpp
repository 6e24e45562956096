#include "FileErrorText.h"

#include <QCoreApplication>
#include <QDir>

#include <cerrno>

namespace {

struct Reason
{
    int code;
    const char *text;
};

// Compared with the text Qt makes of each number (qt_error_string), which is what QFile reports.
constexpr Reason systemReasons[] = {
    {EACCES, "нет прав доступа"},
    {EPERM, "операция не разрешена"},
    {ENOENT, "нет такого файла или папки"},
    {ENOSPC, "нет места на диске"},
    {EDQUOT, "превышена дисковая квота"},
    {EROFS, "файловая система только для чтения"},
    {EISDIR, "на месте файла папка"},
    {ENOTDIR, "часть пути не папка"},
    {ENAMETOOLONG, "слишком длинное имя"},
    {EMFILE, "открыто слишком много файлов: нет свободных дескрипторов"},
    {ENFILE, "в системе открыто слишком много файлов: нет свободных дескрипторов"},
    {EFBIG, "файл слишком большой"},
    {EIO, "ошибка ввода-вывода"},
    {EBUSY, "файл занят"},
    {EEXIST, "файл с таким именем уже есть"},
    {ETXTBSY, "файл занят"},
};

struct QtReason
{
    const char *source;
    const char *text;
};

// QSaveFile's own texts, untranslated.
constexpr QtReason qtReasons[] = {
    {"Filename refers to a directory", "на месте файла папка"},
    {"Writing canceled by application", "запись прервана"},
    {"Partial write. Partition full?", "записано не всё, диск, возможно, заполнен"},
};

} // namespace

QString fileErrorText(const QString &errorString)
{
    const QString text = errorString.trimmed();
    for (const Reason &reason : systemReasons) {
        if (text == qt_error_string(reason.code))
            return QString::fromUtf8(reason.text);
    }
    // As written, or as the toolkit's translations give them where a window program loaded those.
    for (const QtReason &reason : qtReasons) {
        if (text == QLatin1String(reason.source))
            return QString::fromUtf8(reason.text);
        for (const char *context : {"QSaveFile", "QFileDevice", "QIODevice"}) {
            if (text == QCoreApplication::translate(context, reason.source))
                return QString::fromUtf8(reason.text);
        }
    }
    // "Existing file %1 is not writable"
    if (text.startsWith(QLatin1String("Existing file ")) && text.endsWith(QLatin1String(" is not writable")))
        return QStringLiteral("нет прав на запись в файл");
    return errorString;
}

bool makeFolder(const QString &path, QString *error)
{
    if (QDir(path).exists())
        return true;
    errno = 0;
    if (QDir().mkpath(path))
        return true;
    // mkpath stops at the first folder it cannot make, with the system's error number of that mkdir.
    const int code = errno;
    *error = code != 0 ? fileErrorText(qt_error_string(code)) : QStringLiteral("папка не создана");
    return false;
}
