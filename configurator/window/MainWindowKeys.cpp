// The main window's keys page: writing the key list and importing a key holder's photograph.

#include "MainWindow.h"

#include "ui_MainWindow.h"

#include "AppPaths.h"
#include "Dialogs.h"
#include "KeyPhoto.h"
#include "PlanPaths.h"
#include "WindowMessages.h"

namespace {

const QString saveErrorTitle = QStringLiteral("Ошибка!");
const QString saveErrorText = QStringLiteral("Ошибка при сохранении файла:\n%1");

// A file not written: the log's critical line and one box, which names the file and the reason.
void reportNotSaved(const char *tag, const QString &path, const QString &reason)
{
    logCriticalWithoutBox(
        QStringLiteral("[%1] Файл не сохранён (%2): %3").arg(QLatin1String(tag), reason, path));
    Dialogs::critical(nullptr, saveErrorTitle,
                      saveErrorText.arg(path) + QStringLiteral("\nПричина: %1.").arg(reason));
}

} // namespace

bool MainWindow::saveKeys()
{
    // Every field the key programmer wrote is written back; the names are the page's.
    KeyHolders records = keyRecords;
    records.names = keyHolders;
    const QString path = KeyHolderFile::filePath();
    QString reason;
    if (!KeyHolderFile::save(path, records, &reason)) {
        // Nothing was replaced: the list stays pending and every photograph stays where it was.
        reportNotSaved("MainWindow::saveKeys", path, reason);
        return false;
    }
    keyRecords = records;
    keysChanged = false;
    bmKey.setChanged(false);
    // The photographs follow the list the server now reads; a failure is logged by the record.
    applyKeyPhotoChanges();
    return true;
}

void MainWindow::on_btnLoadPhoto_clicked()
{
    AppPaths::ensurePath(keyPhotoDir());
    const QModelIndex current = ui->tableKEY->currentIndex();
    if (!current.isValid())
        return;
    const QByteArray code = bmKey.keyAt(bmKeyProxy.mapToSource(current).row()).toLower();
    // A code that is not a key code names no photograph file.
    const QString target = keyPhotoPath(QString::fromLatin1(code));
    if (target.isEmpty())
        return;
    const QString file = openExistingFile(QStringLiteral("Загрузить фотографию."));
    if (file.isEmpty())
        return;
    // The picture waits beside the record of moves and removals and takes its place at the key list's
    // save, after the moves recorded before it: a photograph still to move to another key is not lost.
    const QString picture = keyPhotos.importFile();
    if (picture.isEmpty())
        return; // said by the record, in its box
    QString reason;
    switch (KeyPhoto::import(file, picture, &reason)) {
    case KeyPhoto::Import::Unreadable:
        // The installer's choice, not a failure of the program: the log says it as information.
        qInfo("[MainWindow::on_btnLoadPhoto_clicked] Фотография не загружена (%s): %s",
              qUtf8Printable(reason), qUtf8Printable(file));
        Dialogs::warning(nullptr, QStringLiteral("Не удалось загрузить файл"),
                         QStringLiteral("Не удалось загрузить файл \"%1\".\nПричина: %2.").arg(file, reason));
        return;
    case KeyPhoto::Import::NotSaved:
        reportNotSaved("MainWindow::on_btnLoadPhoto_clicked", target, reason);
        return;
    case KeyPhoto::Import::Saved:
        keyPhotos.recordImport(code, picture);
        keysChanged = true;
        loadKeyImage(QString::fromLatin1(code));
        return;
    }
}
