/*
 * Tries to claim the guard and, on refusal, tells a failed check from a program already running.
 */
#include "ProgramInstance.h"

#include "Dialogs.h"
#include "InstanceGuard.h"

#include <QCoreApplication>

bool claimProgramInstance(InstanceGuard &guard)
{
    if (guard.claim(InstanceGuard::programKey(QCoreApplication::applicationFilePath())))
        return true;
    // Nothing is said to run where that is not known.
    const QString failure = guard.failure();
    // The fatal message does not return, so the box below appears only when no failure was
    // reported.
    if (!failure.isEmpty())
        QMessageLogger().fatal("%s", qUtf8Printable(failure));
    Dialogs::information(nullptr, QCoreApplication::applicationName(),
                         QStringLiteral("Программа уже выполняется."), QMessageBox::Ok);
    return false;
}
