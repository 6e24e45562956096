// The script object's utilities: the script log and the scripts' own files in the log folder,
// starting a program, and the converters of state codes and texts.

#include "VadazScript.h"

#include "ClientTransliteration.h"
#include "DeviceTexts.h"
#include "EventRecord.h"
#include "VadazStatic.h"

#include <QFile>
#include <QProcess>

bool VadazScript::isPlainFileName(const QString &fileName)
{
    // A script writes beside the server's logs, never elsewhere.
    const bool plain = !fileName.isEmpty() && fileName != QLatin1String(".") &&
                       !fileName.contains(QLatin1Char('/')) && !fileName.contains(QLatin1Char('\\')) &&
                       !fileName.contains(QLatin1String("..")) && !fileName.contains(QChar(0));
    if (!plain)
        log.write(QStringLiteral("Script file name refused: %1").arg(fileName), true);
    return plain;
}

void VadazScript::writeLog(QString str)
{
    log.write(str, true);
}

void VadazScript::writeFile(QString fileName, QString str)
{
    if (!isPlainFileName(fileName))
        return;
    // Opened and closed for every line, so that several scripts may write the same file in turn.
    LogFile file(scriptFileLimit);
    if (file.open(fileName))
        file.write(str, false);
}

bool VadazScript::fileExists(QString fileName)
{
    return isPlainFileName(fileName) && QFile::exists(QStringLiteral("%1/%2").arg(logDirPath(), fileName));
}

bool VadazScript::runProgram(QString program)
{
    // The whole text is the program's path; it is never split into arguments or handed to a shell.
    return QProcess::startDetached(program, QStringList());
}

bool VadazScript::isOsLinux()
{
    return false;
}

bool VadazScript::isOsWindows()
{
    return true;
}

bool VadazScript::isOsMac()
{
    return false;
}

ushort VadazScript::convert2ByteToWord(uchar b1, uchar b2)
{
    return ushort((b1 << 8) | b2);
}

QString VadazScript::convertStateToDescript(uchar state)
{
    return stateCodeText(state);
}

int VadazScript::convertStateToPriority(uchar state)
{
    return VadazStatic::nameTables.eventPriorities.value(state, 0);
}

int VadazScript::convertStateToGroup(uchar state)
{
    return VadazStatic::nameTables.eventGroups.value(state, 0);
}

bool VadazScript::isAlarmState(uchar state)
{
    return VadazStatic::nameTables.eventAttributes.value(state, 0) & EventClass::Alarm;
}

QString VadazScript::translit(QString str)
{
    return ClientTransliteration::transliterate(str);
}
