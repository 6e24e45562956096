// The server list of the settings page, the operator's login and the settings password.

#include "MainWindow.h"

#include "ClientPasswords.h"
#include "VadazCAlarms.h"
#include "VadazCEvents.h"
#include "VadazClient.h"
#include "ui_MainWindow.h"

#include <QItemSelectionModel>
#include <QSettings>
#include <QTimer>

namespace {

// How long the operator's password field stays locked after a login: it bounds how fast passwords can
// be tried.
constexpr int operatorFieldLockMs = 2000;

} // namespace

void MainWindow::on_btnLoadServer_clicked()
{
    serverList.load(ServerList::defaultPath());
    serverModel.update();
}

void MainWindow::on_btnSaveServer_clicked()
{
    // Adding and removing servers changes the list in memory only; it reaches the file here, and
    // through the restart button, which calls this first.
    serverList.save(ServerList::defaultPath());
}

void MainWindow::on_btnAddServer_clicked()
{
    // A result of 0 means no server was added, so the table has nothing new to show.
    if (serverList.add() != 0)
        serverModel.update();
}

void MainWindow::on_btnRemoveServer_clicked()
{
    const QModelIndex current = ui->tableView->selectionModel()->currentIndex();
    if (current.row() < 0)
        return;
    // The table row is taken as the position among the host keys. A row past the end gives 0,
    // which is refused below as no server number.
    const quint8 server = serverList.hosts().keys().value(current.row(), 0);
    if (server == 0 || !serverList.remove(server))
        return;
    serverModel.update();
    // Remembered until the restart, which is when the event and alarm indexes are put in order
    // again.
    serverRemoved = true;
}

void MainWindow::on_btnRestartServer_clicked()
{
    // The list is saved first, so the file and the restarted client agree. The button stays
    // disabled meanwhile, which keeps a second click from starting another restart.
    on_btnSaveServer_clicked();
    ui->btnRestartServer->setEnabled(false);
    initClient();
    if (serverRemoved) {
        // Cleared here so that a later restart without a removal skips the reordering.
        serverRemoved = false;
        eventIndex->reorder();
        alarmIndex->reorder();
    }
    ui->btnRestartServer->setEnabled(true);
}

void MainWindow::on_autoLogin_textChanged(const QString &text)
{
    serverList.setAutoLoginPassword(text);
}

void MainWindow::on_Authorize_clicked()
{
    // A locked field takes no login (a second Enter within the lock).
    if (!ui->operatorPwd->isEnabled())
        return;
    // The digest is taken before the field is emptied; from here on the typed text is no longer on
    // the form, and every link gets the same digest.
    const QByteArray digest = ClientPasswords::digest(ui->operatorPwd->text());
    ui->operatorPwd->clear();
    ui->operatorPwd->setEnabled(false);
    QTimer::singleShot(operatorFieldLockMs, this, &MainWindow::slotEnableOperatorPwd);
    // A server not connected keeps the digest for its next session.
    for (VadazClient *link : std::as_const(clients))
        link->authorizeOperator(digest);
}

void MainWindow::on_operatorPwd_returnPressed()
{
    on_Authorize_clicked();
}

void MainWindow::slotEnableOperatorPwd()
{
    // The field has to be enabled before it gets the focus, because a disabled widget does not
    // accept it.
    ui->operatorPwd->setEnabled(true);
    ui->operatorPwd->setFocus();
}

void MainWindow::on_btnSetConfigPwd_clicked()
{
    configPwd = ClientPasswords::settingsDigest(ui->configPassword->text());
    settings->setValue(QStringLiteral("Options/configPwd"), configPwd);
}

void MainWindow::on_checkConfigPassword_returnPressed()
{
    const QString typed = ui->checkConfigPassword->text();
    // Emptied before the check, so the text is gone whether or not the password is right. A wrong
    // one leaves the page as it is.
    ui->checkConfigPassword->clear();
    if (ClientPasswords::opensSettings(typed, configPwd))
        ui->stackedConfig->setCurrentIndex(1);
}

void MainWindow::on_btnExitConfig_clicked()
{
    ui->stackedConfig->setCurrentIndex(0);
}

void MainWindow::slotChangedConnection(uchar server)
{
    const VadazClient *link = clients.value(server);
    if (!link)
        return;
    // connectedNamedServers holds the named servers that are connected now. Removing a server that
    // was never in the set does nothing, so a lost link needs no test of its name.
    if (!link->isConnected()) {
        playSoundDisconnect();
        connectedNamedServers.remove(server);
    } else if (namedServers.contains(server)) {
        connectedNamedServers.insert(server);
    }
}
