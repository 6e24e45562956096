#pragma once

#include "AccessFiles.h"
#include "VadazData.h"
#include "VadazPaswd.h"

#include <QByteArray>
#include <QString>

class TestProgramFolder;

// The server configuration of a site as the configurator's tests find it in "Base", written with the
// common writers and AccessFiles:
//   PKU001 + PWD001  console 1 on a serial adapter, with devices, passwords and its version (a tick);
//   PKU007           without its password file: refused;
//   PKU000 + PWD000, PKU256 + PWD256   numbers no console has: skipped without a word;
//   PKU255 + PWD255  console 255 on a V3000-Ethernet converter, no version yet (a cross);
//   PKU003 + PWD003  a console file cut short: refused;
//   armAccess.bin    three workstations and the relay groups "Охрана" (2), "Пожарная часть" (254)
//                    and a stray "Транслировать все" numbered 5;
//   KEYS/keys.csv    the configurator's and the key programmer's lines, a byte-order mark first;
//   config.ini       the server's options.
namespace SetupFixture {

VadazData consoleOne();
VadazPaswd passwordsOne();
VadazData console255();
VadazPaswd passwords255();
AccessFiles access();
QByteArray keysCsv();

// Writes the whole fixture under "<dataDir>/Base"; empty on success, else what could not be written.
QString writeBase(const QString &dataDir);

// Makes the folder the program folder of an in-process configurator window with the whole fixture:
// the program's name and identity, a service registry of the test's own, the shipped "Data" files,
// the configurator's data and "Base". Empty on success, else what failed.
QString prepareWindowSite(TestProgramFolder &folder, const QString &registryDir);

} // namespace SetupFixture
