// The main window's consoles page: adding and deleting consoles, the seven settings editors, writing
// the console files, the page buttons, and the PultCfg import and export of the selected console.

#include "MainWindow.h"

#include "ui_MainWindow.h"

#include "ConsoleConnection.h"
#include "ConsoleRecords.h"
#include "Dialogs.h"
#include "VadazPKU.h"
#include "WindowMessages.h"
#include "bmScene.h"
#include "pultcfg.h"

#include <QCryptographicHash>
#include <QFile>
#include <QGraphicsView>
#include <QToolButton>

#include <memory>

using TorvSetup::VadazPKU;

namespace {

// Numbered consoles are 1-254.
constexpr int maxConsoles = 254;

const QString pultcfgFilter = QStringLiteral("Текстовые файлы *.txt (*.txt)");

template <typename T> bool store(T &field, const T &value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace

QString MainWindow::openExistingFile(const QString &caption, const QString &filter)
{
    const QString file = Dialogs::openFileName(nullptr, caption, QString(), filter);
    if (file.isEmpty())
        return QString();
    if (!QFile::exists(file)) {
        Dialogs::warning(nullptr, QStringLiteral("Не удалось открыть файл"),
                         QStringLiteral("Файл \"%1\" не существует.").arg(file));
        return QString();
    }
    return file;
}

void MainWindow::on_btnApplyChanges1_clicked()
{
    // A console whose file could not be written or removed stays pending: the next save tries it
    // again and the close question still sees it.
    changedPkus = ConsoleRecords::writeConsoleFiles(pkuMap, changedPkus);
}

void MainWindow::on_btnAddPKU_clicked()
{
    if (pkuMap.size() >= maxConsoles)
        return;
    // No console is selected while the editors are reset, so the resets store nothing.
    currentPkuRow = -1;
    ui->typeInterface->setCurrentIndex(ConsoleConnection::Serial);
    ui->portRS->clear();
    ui->rateRS->setCurrentIndex(0);

    quint8 number = 1;
    while (pkuMap.contains(number))
        ++number;
    auto *console = new VadazPKU();
    console->addrRS = 127;
    console->typeConnect = ConsoleConnection::Serial;
    console->baudRate = 9600;
    console->namePKU = QStringLiteral("Пульт %1").arg(number);
    console->pku = number;
    pkuMap.insert(number, console);
    changedPkus.insert(number);
    updatePkuModels();
    selectConsoleRow(int(pkuMap.keys().indexOf(number)));
}

void MainWindow::on_btnDelPKU_clicked()
{
    const int row = ui->tablePkuInfo->selectionModel()->currentIndex().row();
    const quint8 number = bmPku.numberAt(row);
    VadazPKU *console = pkuMap.value(number);
    if (row < 0 || !console)
        return;

    // The console's items leave the plans in memory; their files go with the next plan save, so that
    // reloading the plans before it brings them back with the console.
    bool onPlans = false;
    for (const QGraphicsView *view : std::as_const(planViews)) {
        auto *scene = qobject_cast<TorvSetup::bmScene *>(view->scene());
        if (scene && scene->pkuItems.contains(number)) {
            scene->removePku(number);
            onPlans = true;
        }
    }
    if (onPlans) {
        recountPlacements();
        enableSaveScene();
    }

    pkuMap.remove(number);
    changedPkus.insert(number);
    updatePkuModels();
    delete console;
    // The editors show the console that took the row (none when the list is empty), never a deleted one.
    selectConsoleRow(qMin(row, int(pkuMap.size()) - 1));
}

void MainWindow::selectConsoleRow(int row)
{
    if (row < 0) {
        if (QItemSelectionModel *selection = ui->tablePkuInfo->selectionModel())
            selection->clearCurrentIndex();
        showConsole(-1);
        return;
    }
    ui->tablePkuInfo->selectRow(row);
    showConsole(row);
}

void MainWindow::editSelectedConsole(const std::function<bool(VadazPKU &)> &edit)
{
    VadazPKU *console = showingConsole ? nullptr : selectedConsole();
    if (!console || !edit(*console))
        return;
    changedPkus.insert(quint8(console->pku));
    bmPku.update();
}

void MainWindow::on_namePKU_textChanged(const QString &text)
{
    editSelectedConsole([&text](VadazPKU &c) { return store(c.namePKU, text); });
}

void MainWindow::on_addressRS_valueChanged(int value)
{
    editSelectedConsole([value](VadazPKU &c) { return store(c.addrRS, quint8(value)); });
}

void MainWindow::on_portRS_textChanged(const QString &text)
{
    editSelectedConsole([&text](VadazPKU &c) { return store(c.portRS, text); });
}

void MainWindow::on_rateRS_currentTextChanged(const QString &text)
{
    // A text that is no decimal number stores 0.
    const qint32 rate = text.toInt();
    editSelectedConsole([rate](VadazPKU &c) { return store(c.baudRate, rate); });
}

void MainWindow::on_addressEth_textChanged(const QString &text)
{
    const VadazPKU *console = showingConsole ? nullptr : selectedConsole();
    if (!console)
        return;
    // A converter on this computer is stored as the address the server can read; the field shows it
    // (and brings the text back here).
    const QString address = ConsoleConnection::storedAddress(console->typeConnect, text);
    if (address != text) {
        ui->addressEth->setText(address);
        return;
    }
    editSelectedConsole([&address](VadazPKU &c) { return store(c.addressEth, address); });
}

void MainWindow::on_portEh_valueChanged(int value)
{
    editSelectedConsole([value](VadazPKU &c) { return store(c.portEth, qint32(value)); });
}

void MainWindow::on_pOPwd_textChanged(const QString &text)
{
    // An emptied field removes the password: no digest is stored for none.
    const QByteArray digest =
        text.isEmpty() ? QByteArray() : QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1);
    editSelectedConsole([&digest](VadazPKU &c) { return store(c.pwdPKU, digest); });
}

void MainWindow::showPage(int page)
{
    const std::array<QToolButton *, 5> buttons{ui->btnPage1, ui->btnPage2, ui->btnPage3, ui->btnPage4,
                                               ui->btnPage5};
    for (int i = 0; i < int(buttons.size()); ++i)
        buttons[i]->setAutoRaise(i != page);
    ui->stackedWidget->setCurrentIndex(page);
}

void MainWindow::on_btnPage1_clicked()
{
    showPage(0);
}

void MainWindow::on_btnPage2_clicked()
{
    showPage(1);
}

void MainWindow::on_btnPage3_clicked()
{
    showPage(2);
}

void MainWindow::on_btnPage4_clicked()
{
    showPage(3);
}

void MainWindow::on_btnPage5_clicked()
{
    showPage(4);
}

void MainWindow::on_btnLoadPKU_clicked()
{
    VadazPKU *console = selectedConsole();
    if (!console)
        return;
    const QString file = openExistingFile(QStringLiteral("Загрузить текстовый файл pultcfg"), pultcfgFilter);
    if (file.isEmpty())
        return;
    // A file that is no PultCfg text leaves the console as it was.
    auto imported = std::make_unique<pultcfg>();
    if (!imported->importText(file)) {
        // The reason goes under the message, so the installer need not look for it in the log.
        Dialogs::warning(
            nullptr, QStringLiteral("Не удалось загрузить файл"),
            QStringLiteral("Не удалось загрузить файл \"%1\".\n%2.").arg(file, imported->refusalReason()));
        return;
    }
    // A file cut short, or without sections an export always writes, would give the console part of its
    // configuration (the rest emptied), which a save then writes: the installer decides, told what is
    // missing; the console stays as it was unless the answer is yes.
    const QString incomplete = imported->incompleteReport();
    if (!incomplete.isEmpty() &&
        Dialogs::question(
            nullptr,
            imported->cutReport().isEmpty() ? QStringLiteral("Файл неполный")
                                            : QStringLiteral("Файл обрезан"),
            QStringLiteral("Файл: %1\n\n%2\n\nЗагрузка заменит всю конфигурацию пульта: того, чего "
                           "нет в файле, у пульта не останется.\n\nЗагрузить то, что прочитано?")
                .arg(file, incomplete),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    ConsoleRecords::dropDanglingConsoleBindings(*imported);
    ConsoleRecords::takeImported(*imported, *imported, *console, *console);
    changedPkus.insert(quint8(console->pku));
    const int row = currentPkuRow;
    updatePkuModels();
    selectConsoleRow(row);
}

void MainWindow::on_btnSavePKU_clicked()
{
    const VadazPKU *console = selectedConsole();
    if (!console || console->versionPKU == 0)
        return;
    const QString file = Dialogs::saveFileName(nullptr, QStringLiteral("Сохранить текстовый файл pultcfg"),
                                               QString(), pultcfgFilter);
    if (file.isEmpty())
        return;
    auto text = std::make_unique<pultcfg>();
    ConsoleRecords::copyRecords(*console, *console, *text, *text);
    bool saved = false;
    {
        // The writer's log line gives no box of its own: the failure's box below names the reason.
        HeldMessageBoxes held;
        saved = text->saveText(file);
    }
    if (saved) {
        QString saved = QStringLiteral("Файл \"%1\" сохранен.").arg(file);
        if (text->replacedTexts() > 0) {
            saved += QStringLiteral("\nТекстов, где символы вне Windows-1251 заменены на \"?\": %1.")
                         .arg(text->replacedTexts());
        }
        Dialogs::information(nullptr, QStringLiteral("Файл сохранен"), saved);
    } else {
        Dialogs::warning(
            nullptr, QStringLiteral("Не удалось сохранить файл"),
            QStringLiteral("Не удалось сохранить файл \"%1\".\nПричина: %2.").arg(file, text->saveError()));
    }
}
