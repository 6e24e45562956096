#include "DemoClientFolder.h"

#include "ClientPasswords.h"
#include "ServerList.h"

#include <QDir>

bool writeDemoClientFolder(const QString &folder, quint16 port, const QString &workstationPassword,
                           QString *error)
{
    const auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    const QString base = QDir(folder).filePath(QStringLiteral("Base"));
    if (!QDir().mkpath(base))
        return fail(QStringLiteral("cannot create %1").arg(base));
    ServerList servers;
    const quint8 index = servers.add();
    servers.names().insert(index, QStringLiteral("Демо-сервер"));
    servers.hosts().insert(index, QStringLiteral("127.0.0.1"));
    servers.ports().insert(index, port);
    servers.passwords().insert(index, ClientPasswords::digest(workstationPassword));
    const QString file = QDir(base).filePath(QStringLiteral("CConfig.bin"));
    if (!servers.save(file))
        return fail(QStringLiteral("cannot write %1").arg(file));
    return true;
}
