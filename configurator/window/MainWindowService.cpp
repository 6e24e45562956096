// The main window's service controls: installing, removing, starting, stopping and restarting the
// server's service, each off the window's thread, with the state shown again once it has ended.

#include "MainWindow.h"

#include "ui_MainWindow.h"

#include "Dialogs.h"
#include "ServiceControl.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

// The server may still end on its own shortly after it started (a port taken, a damaged file).
constexpr int lateStateMs = 2000;

} // namespace

void MainWindow::attachServiceControl()
{
    service = std::make_unique<ServiceControl>(
        serverServiceName, serverPath,
        QStringLiteral("https://%1").arg(QCoreApplication::organizationDomain()));
    connect(service.get(), &ServiceControl::busyChanged, this,
            [this](bool busy) { enableServiceButtons(!busy); });
    connect(service.get(), &ServiceControl::finished, this, [this] {
        serviceInfo();
        QTimer::singleShot(lateStateMs, this, &MainWindow::serviceInfo);
    });
    // The texts are the user's as they stand: the box says them, the critical log keeps them.
    connect(service.get(), &ServiceControl::failed, this,
            [](const QString &text) { qCritical("%s", qUtf8Printable(text)); });
    connect(service.get(), &ServiceControl::noted, this, [this](const QString &text) {
        qInfo("%s", qUtf8Printable(text));
        Dialogs::warning(this, serviceNoteTitle(), text);
    });
}

QString MainWindow::serviceNoteTitle()
{
    return QStringLiteral("Служба сервера");
}

void MainWindow::showListenFailures(const QMap<QString, QString> &failures)
{
    const QStringList lines = failures.values();
    ui->labelServicePorts->setTextFormat(Qt::PlainText);
    ui->labelServicePorts->setText(lines.join(QLatin1Char('\n')));
    ui->labelServicePorts->setVisible(!lines.isEmpty());
    // The server runs and keeps trying: the start looked like a success, so the box says it once.
    QStringList untold;
    for (const QString &line : lines) {
        if (!toldListenFailures.contains(line))
            untold.append(line);
    }
    if (untold.isEmpty())
        return;
    toldListenFailures += untold;
    Dialogs::warning(
        this, serviceNoteTitle(),
        QStringLiteral("Сервер работает, но не может открыть порт:\n%1\n\nКлиенты на этом порту не "
                       "подключатся, пока он занят; сервер пробует открыть его каждую секунду. "
                       "Освободите порт или задайте другой и перезапустите службу.")
            .arg(untold.join(QLatin1Char('\n'))));
}

void MainWindow::enableServiceButtons(bool enabled)
{
    const std::initializer_list<QWidget *> buttons{ui->buttonServiceInstall, ui->buttonServiceUninstall,
                                                   ui->buttonServiceStart, ui->buttonServiceStop,
                                                   ui->btnRestart};
    for (QWidget *button : buttons)
        button->setEnabled(enabled);
}

void MainWindow::on_buttonServiceInstall_clicked()
{
    service->install();
}

void MainWindow::on_buttonServiceUninstall_clicked()
{
    service->uninstall();
}

void MainWindow::on_buttonServiceStart_clicked()
{
    if (!service->isBusy() && maybeSave())
        service->start();
}

void MainWindow::on_buttonServiceStop_clicked()
{
    service->stop();
}

void MainWindow::on_btnRestart_clicked()
{
    if (!service->isBusy() && maybeSave())
        service->restart();
}
