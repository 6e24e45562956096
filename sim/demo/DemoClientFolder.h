#pragma once

#include <QString>
#include <QtGlobal>

// The server list of an operator client's program folder ("Base/CConfig.bin") naming one server on
// this machine, 127.0.0.1 at the port given, with the workstation's password: ClientTorv started there
// connects to the demo server. False with the reason when the file could not be written.
bool writeDemoClientFolder(const QString &folder, quint16 port, const QString &workstationPassword,
                           QString *error = nullptr);
