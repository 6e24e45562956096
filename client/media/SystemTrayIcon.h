#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <QAction>
#include <QMenu>

// The client's notification-area icon with its context menu ("Показать программу", "Выйти из
// программы"), turned into three signals of one object that outlives the icon, so that the main window
// connects once. The menu's quit is queued: the application's event loop ends after the menu's own
// handler has returned. While the icon is shown, closing the last window does not end the program.
class SystemTrayIcon : public QObject
{
    Q_OBJECT
public:
    explicit SystemTrayIcon(QObject *parent = nullptr);
    ~SystemTrayIcon() override;

    // Shows the icon with the program's icon and name as tool tip, making the menu when there is none.
    void showIcon(const QIcon &icon, const QString &toolTip);
    // Hides and drops the icon and its menu; harmless when there is none.
    void removeIcon();

    QSystemTrayIcon *trayIcon() const { return icon.data(); }
    QMenu *menu() const { return contextMenu.data(); }
    QAction *showAction() const { return showEntry.data(); }
    QAction *quitAction() const { return quitEntry.data(); }

signals:
    void queuedQuit();
    void signalShow();
    void signalActivated(QSystemTrayIcon::ActivationReason reason);

private:
    QPointer<QSystemTrayIcon> icon;
    QPointer<QMenu> contextMenu; // no parent: a menu is a window of its own
    QPointer<QAction> showEntry;
    QPointer<QAction> quitEntry;
};
