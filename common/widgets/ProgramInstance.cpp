#include "ProgramInstance.h"

#include "Dialogs.h"
#include "InstanceGuard.h"

#include <QCoreApplication>

bool claimProgramInstance(InstanceGuard &guard)
{
    if (guard.claim(InstanceGuard::programKey(QCoreApplication::applicationFilePath())))
        return true;
    Dialogs::information(nullptr, QCoreApplication::applicationName(),
                         QStringLiteral("Программа уже выполняется."), QMessageBox::Ok);
    return false;
}
