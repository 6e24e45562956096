#include "ScreenShots.h"
#include "SystemTrayIcon.h"

#include <QApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

// The tray icon object: its menu and signals, removing the icon, and a quit chosen from the menu,
// which ends the application's event loop only after the menu's handler has returned.

namespace {

QIcon programIcon()
{
    return QIcon(QStringLiteral(":/devices/V3000M.svg"));
}

} // namespace

class TestSystemTray : public QObject
{
    Q_OBJECT
private slots:
    void menuAndSignals();
    void removeIconTwiceIsHarmless();
    void picture();
    // Last: the application has quit once.
    void quitEndsTheLoopAfterTheMenuHandler();
};

void TestSystemTray::menuAndSignals()
{
    SystemTrayIcon tray;
    QVERIFY(!tray.trayIcon() && !tray.menu());
    QGuiApplication::setQuitOnLastWindowClosed(true);
    tray.showIcon(programIcon(), QStringLiteral("ClientTorv"));
    QVERIFY(!QGuiApplication::quitOnLastWindowClosed());
    QVERIFY(tray.trayIcon());
    QCOMPARE(tray.trayIcon()->toolTip(), QStringLiteral("ClientTorv"));
    QCOMPARE(tray.trayIcon()->contextMenu(), tray.menu());
    const QList<QAction *> entries = tray.menu()->actions();
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.at(0)->text(), QStringLiteral("&Показать программу"));
    QCOMPARE(entries.at(1)->text(), QStringLiteral("&Выйти из программы"));
    QVERIFY(!entries.at(0)->icon().isNull());

    QSignalSpy shown(&tray, &SystemTrayIcon::signalShow);
    QSignalSpy activated(&tray, &SystemTrayIcon::signalActivated);
    tray.showAction()->trigger();
    QCOMPARE(shown.size(), 1);
    emit tray.trayIcon()->activated(QSystemTrayIcon::DoubleClick);
    QCOMPARE(activated.size(), 1);
    QCOMPARE(activated.constFirst().constFirst().value<QSystemTrayIcon::ActivationReason>(),
             QSystemTrayIcon::DoubleClick);

    // Shown again, it keeps its one menu.
    QMenu *menu = tray.menu();
    tray.showIcon(programIcon(), QStringLiteral("ClientTorv"));
    QCOMPARE(tray.menu(), menu);
    QCOMPARE(menu->actions().size(), 2);
}

void TestSystemTray::removeIconTwiceIsHarmless()
{
    SystemTrayIcon tray;
    tray.showIcon(programIcon(), QStringLiteral("ClientTorv"));
    QPointer<QSystemTrayIcon> icon = tray.trayIcon();
    QPointer<QMenu> menu = tray.menu();
    tray.removeIcon();
    QVERIFY(QGuiApplication::quitOnLastWindowClosed());
    QVERIFY(!tray.trayIcon() && !tray.menu() && !tray.showAction() && !tray.quitAction());
    QTRY_VERIFY(icon.isNull() && menu.isNull());

    QGuiApplication::setQuitOnLastWindowClosed(false);
    tray.removeIcon();
    QVERIFY(QGuiApplication::quitOnLastWindowClosed());
    // And it can be shown again.
    tray.showIcon(programIcon(), QStringLiteral("ClientTorv"));
    QVERIFY(tray.trayIcon() && tray.menu());
}

void TestSystemTray::quitEndsTheLoopAfterTheMenuHandler()
{
    SystemTrayIcon tray;
    tray.showIcon(programIcon(), QStringLiteral("ClientTorv"));
    bool quitting = false;
    bool quittingInHandler = true;
    connect(qApp, &QCoreApplication::aboutToQuit, this, [&quitting] { quitting = true; });
    // A handler of the menu entry that runs after the tray's own.
    connect(tray.quitAction(), &QAction::triggered, this, [&] { quittingInHandler = quitting; });
    QTimer::singleShot(0, tray.quitAction(), &QAction::trigger);
    // A quit that never comes ends the loop with 1.
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(1); });
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(quitting);
    QVERIFY(!quittingInHandler);
}

void TestSystemTray::picture()
{
    SystemTrayIcon tray;
    tray.showIcon(programIcon(), QStringLiteral("ClientTorv"));
    QMenu *menu = tray.menu();
    menu->setActiveAction(tray.showAction());
    menu->adjustSize();
    TORV_SAVE_SCREEN(menu, QStringLiteral("ClientTorv"), QStringLiteral("traymenu"));
}

QTEST_MAIN(TestSystemTray)
#include "tst_systemtray.moc"
