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

bool ScriptObject::isPlainFileName(const QString &fileName)
{
    // A script writes beside the program's logs, never elsewhere.
    const bool plain = !fileName.isEmpty() && fileName != QLatin1String(".") &&
                       !fileName.contains(QLatin1Char('/')) && !fileName.contains(QLatin1Char('\\')) &&
                       !fileName.contains(QLatin1String("..")) && !fileName.contains(QChar(0));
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
    // Opened and closed for every line, so that several scripts may write the same file in turn.
    LogFile file(scriptFileLimit);
    if (file.open(fileName))
        file.write(str, false);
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
