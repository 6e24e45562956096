// The secret files written by root (as the configurator run by root writes them, under the umask 022
// and then again under 002) are closed to other accounts, and a server run as another account, one of
// the files' group (the group of the "Base" folder), still reads every one of them: the workstation
// logs in, the operator logs in, and the console is listed. That holds too where the folder was given
// to the group only after its files were written (an upgrade): the next save hands them over.

#include "AppPaths.h"
#include "BinData.h"
#include "ClientMessage.h"
#include "ConsoleRequests.h"
#include "FileModes.h"
#include "OperatorsFile.h"
#include "TestClient.h"
#include "TestFolders.h"
#include "TestPeers.h"
#include "VadazData.h"
#include "VadazPaswd.h"
#include "WorkstationFile.h"

#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTest>

#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

const QString workstationPassword = QStringLiteral("пост-1");
const QString operatorPassword = QStringLiteral("оператор-1");
constexpr quint8 console = 1;

// What the configurator writes when the installer saves the workstation, the operator and the console.
bool writeSecrets(const QString &folder)
{
    WorkstationFile workstations;
    workstations.armNames.insert(1, QStringLiteral("АРМ1"));
    workstations.armAddresses.insert(1, QStringLiteral("127.0.0.1"));
    workstations.armPasswords.insert(1, TestClient::secretOf(workstationPassword));
    workstations.armPkus.insert(1, {console});
    workstations.addFixedGroups();
    OperatorsFile operators;
    operators.operatorNames.insert(1, QStringLiteral("Оператор1"));
    operators.operatorPasswords.insert(1, TestClient::secretOf(operatorPassword));
    operators.operatorLevels.insert(1, 1);
    VadazData record;
    record.typeConnect = 8; // kept, never polled
    record.namePKU = QStringLiteral("Пульт 1");
    return workstations.write(WorkstationFile::filePath(folder), {}) &&
           operators.write(OperatorsFile::filePath(folder)) &&
           saveVadazData(record, pkuFileName(console), 0) &&
           saveVadazPaswd(VadazPaswd(), pwdFileName(console));
}

} // namespace

class TestSecretAccess : public QObject
{
    Q_OBJECT

private slots:
    void serviceAccountOfTheGroupReads_data();
    void serviceAccountOfTheGroupReads();
};

void TestSecretAccess::serviceAccountOfTheGroupReads_data()
{
    QTest::addColumn<bool>("upgrade"); // the files were written before "Base" was given to the group
    QTest::newRow("folder given before the files were written") << false;
    QTest::newRow("folder given afterwards, as on an upgrade") << true;
}

void TestSecretAccess::serviceAccountOfTheGroupReads()
{
    QFETCH(bool, upgrade);
    if (::geteuid() != 0)
        QSKIP("runs the server as another account, which only root may do");
    const passwd *account = ::getpwnam("nobody");
    if (!account)
        QSKIP("the host has no account \"nobody\" to run the server as");
    const uid_t user = account->pw_uid;
    const gid_t group = account->pw_gid;
    bindata::registerFileVersions();

    TestProgramFolder folder;
    const QString program = folder.installProgram(QStringLiteral("ServerTorv"));
    QVERIFY(!program.isEmpty());
    QVERIFY(folder.useFreeServerPorts());
    const quint16 port =
        quint16(QSettings(folder.filePath(QStringLiteral("Base/config.ini")), QSettings::IniFormat)
                    .value(QStringLiteral("Options/serverPort"))
                    .toUInt());
    // The service account owns its program folder (it writes its logs and journals there); "Base" is
    // root's, and the service account's group reads it.
    const QString base = folder.filePath(QStringLiteral("Base"));
    QVERIFY(FileModes::setOwnership(folder.path(), user, group) && FileModes::set(folder.path(), 0750));

    const QStringList secrets{WorkstationFile::filePath(folder.path()),
                              OperatorsFile::filePath(folder.path()),
                              folder.filePath(QStringLiteral("Base/PKU001.bin")),
                              folder.filePath(QStringLiteral("Base/PWD001.bin"))};
    if (upgrade) {
        // Written while "Base" was still root's group: root's files, closed to the service account.
        AppPaths::setDataDir(folder.path());
        QVERIFY(writeSecrets(folder.path()));
        for (const QString &path : secrets)
            QCOMPARE(FileModes::groupOf(path), 0);
    }
    QVERIFY(FileModes::setOwnership(base, 0, group) && FileModes::set(base, 0750));
    for (const mode_t mask : {mode_t(022), mode_t(002)}) {
        const FileModes::ScopedUmask scoped(mask);
        AppPaths::setDataDir(folder.path());
        QVERIFY(writeSecrets(folder.path()));
        for (const QString &path : secrets) {
            QCOMPARE(QString::number(FileModes::of(path), 8), QStringLiteral("640"));
            QCOMPARE(FileModes::ownerOf(path), 0);
            QCOMPARE(FileModes::groupOf(path), qint64(group));
        }
    }

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedChannels);
    runAsAccount(server, user, group);
    server.start(program, {QStringLiteral("-e")});
    QVERIFY(server.waitForStarted());
    QVERIFY(waitForTcpPort(port, 20000));

    TestClient client;
    QVERIFY(client.connectTo(port));
    QVERIFY(client.login(QString(), TestClient::secretOf(workstationPassword)));
    QVERIFY(client.loginOperator(TestClient::secretOf(operatorPassword)).has_value());
    client.send(ConsoleRequest::ConsoleList);
    ClientMessage list(client.waitFor(ConsoleRequest::ConsoleList + 1));
    qint32 count = 0;
    qint8 number = 0;
    list >> count >> number;
    QVERIFY(list.isValid());
    QCOMPARE(count, 1);
    QCOMPARE(quint8(number), console);
    client.close();

    ::kill(pid_t(server.processId()), SIGTERM);
    QVERIFY(server.waitForFinished(20000));
    QCOMPARE(server.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestSecretAccess)
#include "tst_secretaccess.moc"
