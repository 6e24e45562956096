// Whole-file writes: the mode a new or an existing file ends up with under several umasks (a user's
// export gets what a plain write would give it; a program's file of secrets gets the mode it names),
// and a failed write that leaves the old file as it was, with its reason in Russian. A file of secrets
// takes the group of its folder whether it is new or rewritten (a folder given to the service's group
// after its files were written), and keeps its owner.

#include "FileErrorText.h"
#include "FileModes.h"
#include "JournalFixtures.h"
#include "WholeFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

using JournalFixtures::readFile;

constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

class TestWholeFile : public QObject
{
    Q_OBJECT
private slots:
    void modes_data();
    void modes();
    void secretTakesTheFolderGroup_data();
    void secretTakesTheFolderGroup();
    void failedWriteKeepsTheOldFile();
    void folderThatTakesNoFile();
    void reasonsInRussian_data();
    void reasonsInRussian();
    void otherReasonsAsTheyAre();
};

void TestWholeFile::modes_data()
{
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("existing"); // the mode of the file before; -1: no file
    QTest::addColumn<bool>("secret");  // the writer names owner-only permissions
    QTest::addColumn<int>("expected");

    for (const int mask : {022, 027, 077, 002}) {
        const QByteArray name = QByteArray::number(mask, 8).rightJustified(3, '0');
        QTest::newRow("new, umask " + name) << mask << -1 << false << (0666 & ~mask);
        QTest::newRow("existing 0640, umask " + name) << mask << 0640 << false << 0640;
        QTest::newRow("existing 0604, umask " + name) << mask << 0604 << false << 0604;
        QTest::newRow("existing 0600, umask " + name) << mask << 0600 << false << 0600;
        QTest::newRow("secret new, umask " + name) << mask << -1 << true << 0600;
        QTest::newRow("secret over 0644, umask " + name) << mask << 0644 << true << 0600;
    }
}

void TestWholeFile::modes()
{
    QFETCH(int, umask);
    QFETCH(int, existing);
    QFETCH(bool, secret);
    QFETCH(int, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("таблица.csv"));
    if (existing >= 0) {
        QVERIFY(JournalFixtures::writeFile(path, "old"));
        QVERIFY(FileModes::set(path, existing));
    }
    const FileModes::ScopedUmask scoped{mode_t(umask)};
    QString error;
    QCOMPARE(
        WholeFile::write(path, QByteArray("new"), &error, secret ? ownerOnly : QFileDevice::Permissions()),
        WholeFile::Outcome::Saved);
    QCOMPARE(readFile(path), QByteArray("new"));
    QCOMPARE(QString::number(FileModes::of(path), 8), QString::number(expected, 8));
}

void TestWholeFile::secretTakesTheFolderGroup_data()
{
    QTest::addColumn<QString>("before"); // the file before the write: "", "root" or "nobody" (its owner)
    QTest::addColumn<int>("oldMode");
    QTest::newRow("new") << "" << 0;
    QTest::newRow("rewritten, root's, written before the folder changed group") << "root" << 0640;
    QTest::newRow("rewritten, root's, open to all") << "root" << 0644;
    QTest::newRow("rewritten, another account's") << "nobody" << 0600;
}

void TestWholeFile::secretTakesTheFolderGroup()
{
    QFETCH(QString, before);
    QFETCH(int, oldMode);
    if (::geteuid() != 0)
        QSKIP("gives files to other accounts, which only root may do");
    const passwd *nobody = ::getpwnam("nobody");
    const group *nogroup = ::getgrnam("nogroup");
    if (!nobody || !nogroup)
        QSKIP("the host has no account nobody:nogroup");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString base = dir.filePath(QStringLiteral("Base"));
    QVERIFY(QDir().mkpath(base));
    const QString path = base + QStringLiteral("/armAccess.bin");
    const qint64 owner = before == QLatin1String("nobody") ? qint64(nobody->pw_uid) : 0;
    if (!before.isEmpty()) {
        QVERIFY(JournalFixtures::writeFile(path, "old"));
        QVERIFY(FileModes::setOwnership(path, owner, 0));
        QVERIFY(FileModes::set(path, oldMode));
    }
    // The folder changes group after its files were written, as an installer's "chgrp" does.
    QVERIFY(FileModes::setOwnership(base, 0, qint64(nogroup->gr_gid)));

    const FileModes::ScopedUmask scoped{mode_t(022)};
    QString error;
    QCOMPARE(WholeFile::write(path, QByteArray("new"), &error, WholeFile::groupSecret),
             WholeFile::Outcome::Saved);
    QCOMPARE(readFile(path), QByteArray("new"));
    QCOMPARE(QString::number(FileModes::of(path), 8), QStringLiteral("640"));
    QCOMPARE(FileModes::groupOf(path), qint64(nogroup->gr_gid));
    QCOMPARE(FileModes::ownerOf(path), owner);
}

void TestWholeFile::failedWriteKeepsTheOldFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("plan.txt"));
    QVERIFY(JournalFixtures::writeFile(path, "old"));
    QVERIFY(FileModes::set(path, 0640));
    QString error;
    const auto halfWritten = [](QIODevice &out) { return out.write("ne") == 2 && false; };
    QCOMPARE(WholeFile::write(path, halfWritten, &error), WholeFile::Outcome::NotWritten);
    QCOMPARE(readFile(path), QByteArray("old"));
    QCOMPARE(FileModes::of(path), 0640);
    // No temporary file is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("plan.txt")});
}

void TestWholeFile::folderThatTakesNoFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("нет/такой/папки.txt"));
    QString error;
    QCOMPARE(WholeFile::write(path, QByteArray("x"), &error), WholeFile::Outcome::NotOpened);
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFile::exists(path));
}

void TestWholeFile::reasonsInRussian_data()
{
    QTest::addColumn<QString>("place"); // where the file is written, in a temporary folder
    QTest::addColumn<QString>("reason");
    QTest::newRow("no folder") << "нет/такой/папки.txt"
                               << "нет такого файла или папки";
    QTest::newRow("a folder in its place") << "папка"
                                           << "на месте файла папка";
    QTest::newRow("a file for a folder") << "файл/plan.txt"
                                         << "часть пути не папка";
}

void TestWholeFile::reasonsInRussian()
{
    QFETCH(QString, place);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("папка")));
    QVERIFY(JournalFixtures::writeFile(dir.filePath(QStringLiteral("файл")), "x"));
    QString error;
    QVERIFY(WholeFile::write(dir.filePath(place), QByteArray("x"), &error) != WholeFile::Outcome::Saved);
    QCOMPARE(error, reason);
}

void TestWholeFile::otherReasonsAsTheyAre()
{
    // The system's texts of the usual errors, as Qt gives them, whatever the host's language.
    QCOMPARE(fileErrorText(qt_error_string(EACCES)), QStringLiteral("нет прав доступа"));
    QCOMPARE(fileErrorText(qt_error_string(ENOSPC)), QStringLiteral("нет места на диске"));
    QCOMPARE(fileErrorText(qt_error_string(EROFS)), QStringLiteral("файловая система только для чтения"));
    QCOMPARE(fileErrorText(QStringLiteral("Existing file /srv/a.bin is not writable")),
             QStringLiteral("нет прав на запись в файл"));
    // A text it does not know, or one already translated, comes back as it is.
    QCOMPARE(fileErrorText(QStringLiteral("Неизвестная ошибка")), QStringLiteral("Неизвестная ошибка"));
    QCOMPARE(fileErrorText(QStringLiteral("Strange error")), QStringLiteral("Strange error"));
}

QTEST_GUILESS_MAIN(TestWholeFile)
#include "tst_wholefile.moc"
