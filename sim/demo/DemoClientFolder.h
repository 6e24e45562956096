#pragma once

#include <QString>
#include <QtGlobal>

// The demo's files of an operator client's program folder: the server list ("Base/CConfig.bin")
// naming one server on this machine, 127.0.0.1 at the port given, with the workstation's password, so
// that ClientTorv started there connects to the demo server; and a few alarm reasons and measures
// ("Data/reasons.txt", "Data/measures.txt", added to what the lists held), which the alarm page offers
// on F2 and F3. False with the reason when a file could not be written.
bool writeDemoClientFolder(const QString &folder, quint16 port, const QString &workstationPassword,
                           QString *error = nullptr);
