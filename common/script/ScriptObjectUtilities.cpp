// The script object's utilities: the script log and the scripts' own files in the log folder,
// starting a program, and the converters of state codes and texts.

#include "ScriptObject.h"

#include "ClientTransliteration.h"
#include "DeviceTexts.h"
#include "EventRecord.h"
#include "ProgramLogs.h"
#include "VadazStatic.h"

#include <QFile>
#include <QProcess>

#include <algorithm>

bool ScriptObject::isPlainFileName(const QString &fileName)
{
    // A script writes beside the program's logs, never elsewhere, and under a name that shows in a
    // listing as it is (no invisible or control characters).
    const bool visible = std::none_of(fileName.cbegin(), fileName.cend(), [](QChar c) {
        return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
    });
    const bool plain = visible && !fileName.isEmpty() && fileName != QLatin1String(".") &&
                       !fileName.contains(QLatin1Char('/')) && !fileName.contains(QLatin1Char('\\')) &&
                       !fileName.contains(QLatin1String(".."));
    if (!plain)
        log.write(QStringLiteral("Script file name refused: %1").arg(fileName), true);
    return plain;
}

void ScriptObject::writeLog(QString str)
{
    log.write(str, true);
}

void ScriptObject::writeFile(QString fileName, QString str)
{
    if (!isPlainFileName(fileName))
        return;
    // The program's own logs and journals share the folder: a script's lines must never pass for theirs.
    if (ProgramLogs::isProgramLog(fileName)) {
        log.write(QStringLiteral("Script file name refused, the program writes %1 itself").arg(fileName),
                  true);
        return;
    }
    // Opened and closed for every line, so that several scripts may write the same file in turn. What
    // the name opens is checked, not only its spelling: a link in the log folder (symbolic or hard) to
    // a log of the program's, or to anything else, is not written through.
    LogFile file(scriptFileLimit);
    QStringList programLogs;
    for (const QString &name : ProgramLogs::names())
        programLogs << QStringLiteral("%1/%2").arg(logDirPath(), name)
                    << QStringLiteral("%1/%2.bak").arg(logDirPath(), name);
    file.setPlainFileOnly(programLogs);
    if (file.open(fileName))
        file.write(str, false);
    else if (file.wasRefused())
        log.write(QStringLiteral("Script file refused, it is a link or not a plain file of its own: %1")
                      .arg(fileName),
                  true);
}

bool ScriptObject::fileExists(QString fileName)
{
    return isPlainFileName(fileName) && QFile::exists(QStringLiteral("%1/%2").arg(logDirPath(), fileName));
}

bool ScriptObject::runProgram(QString program)
{
    // The whole text is the program's path; it is never split into arguments or handed to a shell.
    return QProcess::startDetached(program, QStringList());
}

bool ScriptObject::isOsLinux()
{
    return false;
}

bool ScriptObject::isOsWindows()
{
    return true;
}

bool ScriptObject::isOsMac()
{
    return false;
}

ushort ScriptObject::convert2ByteToWord(uchar b1, uchar b2)
{
    return ushort((b1 << 8) | b2);
}

QString ScriptObject::convertStateToDescript(uchar state)
{
    return stateCodeText(state);
}

int ScriptObject::convertStateToPriority(uchar state)
{
    return VadazStatic::nameTables.eventPriorities.value(state, 0);
}

int ScriptObject::convertStateToGroup(uchar state)
{
    return VadazStatic::nameTables.eventGroups.value(state, 0);
}

bool ScriptObject::isAlarmState(uchar state)
{
    return VadazStatic::nameTables.eventAttributes.value(state, 0) & EventClass::Alarm;
}

QString ScriptObject::translit(QString str)
{
    return ClientTransliteration::transliterate(str);
}
