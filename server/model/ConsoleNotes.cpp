#include "ConsoleNotes.h"

#include "AppPaths.h"
#include "VadazNotes.h"
#include "VadazState.h"

QString notePath(const VadazState &console)
{
    return QStringLiteral("%1/%2/Note%3.bin")
        .arg(AppPaths::dataDir(), QStringLiteral("Base/Note"),
             QStringLiteral("%1").arg(console.pku, 3, 10, QLatin1Char('0')));
}

bool saveNotes(VadazState &console, VadazNotes &notes, quint16 partition, const QString &text)
{
    if (!console.partName.contains(partition))
        return false;
    if (!notes.save(notePath(console), partition, text))
        return false;
    // Announced later from the console's own thread: the client services save notes while holding their
    // lock, which their slot for partition changes takes again.
    QMetaObject::invokeMethod(
        &console, [&console, partition] { emit console.signalUpdatePart(console.pku, partition); },
        Qt::QueuedConnection);
    return true;
}
