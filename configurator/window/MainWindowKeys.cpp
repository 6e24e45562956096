// The main window's keys page: writing the key list and importing a key holder's photograph.

#include "MainWindow.h"

#include "ui_MainWindow.h"

#include "AppPaths.h"
#include "Dialogs.h"
#include "KeyPhoto.h"
#include "PlanPaths.h"

namespace {

const QString saveErrorTitle = QStringLiteral("Ошибка!");
const QString saveErrorText = QStringLiteral("Ошибка при сохранении файла:\n%1");

} // namespace

bool MainWindow::saveKeys()
{
    // Every field the key programmer wrote is written back; the names are the page's.
    KeyHolders records = keyRecords;
    records.names = keyHolders;
    const QString path = KeyHolderFile::filePath();
    if (!KeyHolderFile::save(path, records)) {
        // Nothing was replaced: the list stays pending and every photograph stays where it was.
        Dialogs::critical(nullptr, saveErrorTitle, saveErrorText.arg(path));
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
    switch (picture.isEmpty() ? KeyPhoto::Import::NotSaved : KeyPhoto::import(file, picture)) {
    case KeyPhoto::Import::Unreadable:
        return;
    case KeyPhoto::Import::NotSaved:
        Dialogs::critical(nullptr, saveErrorTitle, saveErrorText.arg(target));
        return;
    case KeyPhoto::Import::Saved:
        keyPhotos.recordImport(code, picture);
        keysChanged = true;
        loadKeyImage(QString::fromLatin1(code));
        return;
    }
}
