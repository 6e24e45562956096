#pragma once

#include "ServiceBase.h"

class QCoreApplication;
class VadazMain;

// The service object: creates the server core when the service starts, deletes it when it stops.
class TorvService : public ServiceBase
{
public:
    TorvService(int argc, char **argv);
    ~TorvService() override;

    VadazMain *coreObject() const { return core; }

    // The data folder (the executable's) and its log folder.
    QStringList writableFolders(const QString &executable) const override;
    // The folder's lock, logs, journals, measurement histories and notes; its name tables, settings,
    // console and secret files, certificates and scripts.
    QStringList writtenPaths(const QString &executable) const override;
    QStringList readPaths(const QString &executable) const override;
    // The local channel's socket in the temporary folder.
    QStringList replacedPaths(const QString &executable) const override;
    // The longest path the channel's socket may have.
    int replacedPathLimit() const override;

protected:
    void start() override;
    void stop() override;
    void createApplication(int &argc, char **argv) override;
    int executeApplication() override;

private:
    QCoreApplication *application = nullptr;
    VadazMain *core = nullptr;
};
