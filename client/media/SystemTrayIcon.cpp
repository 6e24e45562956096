/*
 * Builds the tray icon and its menu on first showing and reuses them later, refreshing only the
 * tool tip and the icon's picture. Menu choices and icon clicks leave as this object's signals.
 * Removal, which the destructor also runs, takes both down, and a later showing builds them anew.
 */
#include "SystemTrayIcon.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

SystemTrayIcon::SystemTrayIcon(QObject *parent) : QObject(parent)
{
    // Quitting inside the menu's handler would pull the menu and its action away under it.
    connect(this, &SystemTrayIcon::queuedQuit, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

SystemTrayIcon::~SystemTrayIcon()
{
    removeIcon();
}

void SystemTrayIcon::showIcon(const QIcon &programIcon, const QString &toolTip)
{
    QGuiApplication::setQuitOnLastWindowClosed(false);
    if (!contextMenu) {
        contextMenu = new QMenu();
        showEntry = contextMenu->addAction(programIcon, QStringLiteral("&Показать программу"));
        quitEntry = contextMenu->addAction(QStringLiteral("&Выйти из программы"));
        connect(showEntry, &QAction::triggered, this, &SystemTrayIcon::signalShow);
        connect(quitEntry, &QAction::triggered, this, &SystemTrayIcon::queuedQuit);
    }
    if (!icon) {
        icon = new QSystemTrayIcon(this);
        icon->setContextMenu(contextMenu);
        connect(icon, &QSystemTrayIcon::activated, this, &SystemTrayIcon::signalActivated);
    }
    icon->setToolTip(toolTip);
    icon->setIcon(programIcon);
    icon->setVisible(true);
}

void SystemTrayIcon::removeIcon()
{
    QGuiApplication::setQuitOnLastWindowClosed(true);
    if (icon) {
        icon->hide();
        // Deleted from the event loop, so that removal may run inside a handler of the icon's own
        // signal. The pointer is cleared at once, or a showIcon before the deletion would reuse
        // the dying icon.
        icon->deleteLater();
        icon = nullptr;
    }
    if (contextMenu) {
        if (quitEntry)
            quitEntry->deleteLater();
        if (showEntry)
            showEntry->deleteLater();
        // With no parent to delete it, the menu would otherwise outlive this object.
        contextMenu->deleteLater();
        quitEntry = nullptr;
        showEntry = nullptr;
        contextMenu = nullptr;
    }
}
