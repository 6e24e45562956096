#pragma once

#include <QString>

// The server program's entry: code page, service-control switches, and the service run.
namespace ServerIdentity {
extern const char *const serviceName;        // "ServerTorv"
extern const char *const serviceDescription; // "Service ARM Torv"
extern const char *const usageText;
extern const char *const infoText;
} // namespace ServerIdentity

int serverMain(int argc, char **argv);

class ServiceController;

// The "--info" text of the controller's service, filled from what its service manager reports.
QString serviceInfoText(const ServiceController &controller);
