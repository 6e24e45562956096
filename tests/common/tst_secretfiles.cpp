// The files that hold login secrets (the workstations' and operators' digests in "Base/armAccess.bin"
// and "Base/operators.bin", the console password's digest in "Base/PKUnnn.bin", the console passwords
// in "Base/PWDnnn.bin"): whoever writes them and whatever the umask, new or rewritten, their owner reads
// and writes them, their group reads them and nobody else may; a new or rewritten file takes the group
// of its folder and a rewritten one keeps its owner, so the service account that reads them through the
// folder's group reads them, also those written before the folder was given to that group.

#include "FileModes.h"
#include "OperatorsFile.h"
#include "VadazData.h"
#include "VadazPaswd.h"
#include "WorkstationFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

constexpr int secretMode = 0640;

QByteArray digest(const QString &password)
{
    return QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha1);
}

// Writes the secret file of the kind under the program folder; its path, empty when it was not written.
QString writeSecret(const QString &kind, const QString &folder)
{
    if (kind == QLatin1String("armAccess.bin")) {
        WorkstationFile workstations;
        workstations.armNames.insert(1, QStringLiteral("АРМ1"));
        workstations.armAddresses.insert(1, QStringLiteral("127.0.0.1"));
        workstations.armPasswords.insert(1, digest(QStringLiteral("арм")));
        workstations.addFixedGroups();
        const QString path = WorkstationFile::filePath(folder);
        return workstations.write(path, {}) ? path : QString();
    }
    if (kind == QLatin1String("operators.bin")) {
        OperatorsFile operators;
        operators.operatorNames.insert(1, QStringLiteral("Оператор1"));
        operators.operatorPasswords.insert(1, digest(QStringLiteral("оператор")));
        operators.configuratorPasswordHash = digest(QStringLiteral("установщик"));
        const QString path = OperatorsFile::filePath(folder);
        return operators.write(path) ? path : QString();
    }
    const QString path = QDir(folder).filePath(QStringLiteral("Base/") + kind);
    if (kind.startsWith(QLatin1String("PKU"))) {
        VadazData console;
        console.namePKU = QStringLiteral("Пульт 1");
        console.pwdPKU = digest(QStringLiteral("пульт"));
        return saveVadazData(console, path, 0) ? path : QString();
    }
    VadazPaswd passwords;
    return saveVadazPaswd(passwords, path) ? path : QString();
}

} // namespace

class TestSecretFiles : public QObject
{
    Q_OBJECT

private slots:
    void modes_data();
    void modes();
};

void TestSecretFiles::modes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("existing"); // the mode of the file before; -1: none
    for (const char *kind : {"armAccess.bin", "operators.bin", "PKU001.bin", "PWD001.bin"}) {
        for (const int mask : {022, 002}) {
            const QByteArray row =
                QByteArray(kind) + ", umask " + QByteArray::number(mask, 8).rightJustified(3, '0');
            QTest::newRow(row + ", new") << QString::fromLatin1(kind) << mask << -1;
            QTest::newRow(row + ", over 0644") << QString::fromLatin1(kind) << mask << 0644;
            QTest::newRow(row + ", over 0666") << QString::fromLatin1(kind) << mask << 0666;
        }
    }
}

void TestSecretFiles::modes()
{
    QFETCH(QString, kind);
    QFETCH(int, umask);
    QFETCH(int, existing);
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("Base")));
    const QString base = folder.filePath(QStringLiteral("Base"));

    // Two groups to tell the folder's from the old file's: any two as root, else two of our own.
    QList<qint64> groups;
    if (::geteuid() == 0) {
        groups = {4242, 4243};
    } else {
        QList<gid_t> own(::getgroups(0, nullptr));
        own.resize(::getgroups(int(own.size()), own.data()));
        for (const gid_t gid : own) {
            if (!groups.contains(qint64(gid)))
                groups << qint64(gid);
        }
    }
    const bool groupsKnown = groups.size() >= 2 && FileModes::setOwnership(base, -1, groups.at(0));
    // An old file of another owner (root may give it one) and of another group than the folder's.
    const qint64 oldOwner = ::geteuid() == 0 ? 4244 : qint64(::geteuid());

    QString path;
    if (existing >= 0) {
        path = writeSecret(kind, folder.path());
        QVERIFY(!path.isEmpty());
        QVERIFY(FileModes::set(path, existing));
        if (groupsKnown)
            QVERIFY(FileModes::setOwnership(path, ::geteuid() == 0 ? oldOwner : -1, groups.at(1)));
    }
    {
        const FileModes::ScopedUmask scoped{mode_t(umask)};
        path = writeSecret(kind, folder.path());
    }
    QVERIFY(!path.isEmpty());
    const int mode = FileModes::of(path);
    QCOMPARE(mode & 07, 0);
    QCOMPARE(QString::number(mode, 8), QString::number(secretMode, 8));
    if (!groupsKnown)
        QSKIP("this account is in one group only: the group a file takes is not told apart");
    QCOMPARE(FileModes::groupOf(path), groups.at(0));
    QCOMPARE(FileModes::ownerOf(path), existing >= 0 ? oldOwner : qint64(::geteuid()));
}

QTEST_GUILESS_MAIN(TestSecretFiles)
#include "tst_secretfiles.moc"
