#pragma once

#include <QString>

#include <cstdio>

// The server program's entry: code page, service-control switches, and the service run.
namespace ServerIdentity {
extern const char *const serviceName;        // "ServerTorv"
extern const char *const serviceDescription; // "Service ARM Torv"
extern const char *const usageText;
extern const char *const infoText;
} // namespace ServerIdentity

class ServiceBackEnd;
class ServiceController;

// Exit statuses of the service commands: a command that did not do what it names (install, uninstall,
// start, stop refused or impossible, an unknown option) ends with commandFailed, and its text says why.
constexpr int commandDone = 0;
constexpr int commandFailed = 1;

// The whole entry with the host's service manager, standard output and error.
int serverMain(int argc, char **argv);

// What the command line asks, done with the given service manager; the texts go to out and err.
// "--install" runs this program with "-i", which installs with the host's service manager.
int serverCommand(int argc, char **argv, ServiceBackEnd &backEnd, std::FILE *out, std::FILE *err);

// The "--info" text of the controller's service, filled from what its service manager reports.
QString serviceInfoText(const ServiceController &controller);
