// How the main window answers the window system and the keyboard: the one-second timer (About clock,
// plan values, host lookups), the shortcuts and the keys handed to scripts, closing and showing.

#include "MainWindow.h"

#include "Dialogs.h"
#include "GMaps.h"
#include "bmScene.h"
#include "ui_MainWindow.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QShowEvent>
#include <QTabBar>
#include <QTimer>
#include <QTimerEvent>
#include <QTreeView>

#include <functional>
#include <optional>

namespace {

// Sets its flag when the application is asked to quit, before the quit closes the windows.
class QuitWatch : public QObject
{
public:
    QuitWatch(bool &flag, QObject *parent) : QObject(parent), quitting(flag) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit)
            quitting = true;
        return false;
    }

private:
    bool &quitting;
};

// Hands the key presses of a widget to a handler first; what it takes goes no further.
class KeyPressFirst : public QObject
{
public:
    KeyPressFirst(std::function<bool(const QKeyEvent &)> handler, QObject *parent)
        : QObject(parent), take(std::move(handler))
    {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        return event->type() == QEvent::KeyPress && take(*static_cast<QKeyEvent *>(event));
    }

private:
    std::function<bool(const QKeyEvent &)> take;
};

// The step of a plan zoom key: +1 in, -1 out, 0 back to the identity; none for any other key.
std::optional<int> zoomStep(int key)
{
    if (key == Qt::Key_Asterisk || key == Qt::Key_0)
        return 0;
    if (key == Qt::Key_Plus || key == Qt::Key_Equal)
        return 1;
    if (key == Qt::Key_Minus)
        return -1;
    return std::nullopt;
}

// The scene of a plan view, when the widget is one.
bmScene *planSceneOf(QWidget *widget)
{
    auto *view = qobject_cast<QGraphicsView *>(widget);
    return view ? qobject_cast<bmScene *>(view->scene()) : nullptr;
}

} // namespace

void MainWindow::setUpBehaviour()
{
    // A tool window of this one, closed only by its close button.
    Qt::WindowFlags flags = (adcWindow.windowFlags() & ~Qt::WindowType_Mask) | Qt::Tool | Qt::CustomizeWindowHint;
    flags &= ~(Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowContextHelpButtonHint);
    adcWindow.setParent(this, flags);
    toolDock.watch(adcWindow, false);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::aboutToQuit);
    // A quit closes every window first and gives up at a refused close; a stop asked by the system
    // (SIGTERM at a logout or a shutdown) would otherwise hang on the box below.
    qApp->installEventFilter(new QuitWatch(quitting, this));
    // Without a tray icon the program ends with its window. The toolkit's quit for it is taken back by
    // any window shown before it runs (an alarm's, say): the close is made final, and the quit asked
    // for in a way no window takes back.
    connect(qApp, &QGuiApplication::lastWindowClosed, this, [this] {
        if (!QGuiApplication::quitOnLastWindowClosed() || isVisible() || quitting)
            return;
        closedToQuit = true;
        emit queuedQuit();
    });
    // A table or list takes every printed key for its search, so the plans' zoom keys never reached
    // the window while one of the plan pages' tables had the focus: such a view hands them over first.
    // Trees keep "+", "-" and "*", with which they open and close their branches.
    auto *zoomKeys = new KeyPressFirst([this](const QKeyEvent &e) { return zoomByKey(e); }, this);
    connect(qApp, &QApplication::focusChanged, this, [this, zoomKeys](QWidget *, QWidget *now) {
        auto *view = qobject_cast<QAbstractItemView *>(now);
        if (view && !qobject_cast<QTreeView *>(view) &&
            (ui->tabAlarms->isAncestorOf(view) || ui->tabDuty->isAncestorOf(view)))
            view->installEventFilter(zoomKeys);
    });
}

bool MainWindow::zoomByKey(const QKeyEvent &e)
{
    QWidget *page = ui->tabWidget->currentWidget();
    if (page != ui->tabAlarms && page != ui->tabDuty)
        return false;
    const int key = e.key();
    const Qt::KeyboardModifiers modifiers = e.modifiers() & ~Qt::KeypadModifier;
    // "+" and "*" are typed with Shift on the main keyboard (Shift+= and Shift+8).
    const bool shifted = modifiers == Qt::ShiftModifier && (key == Qt::Key_Plus || key == Qt::Key_Asterisk);
    const std::optional<int> step = zoomStep(key);
    if (!step || (modifiers != Qt::NoModifier && !shifted))
        return false;
    zoomPlans(*step);
    return true;
}

void MainWindow::timerEvent(QTimerEvent *e)
{
    if (e->timerId() != secondTimer)
        return;
    if (!hideAbout) {
        const QDateTime now = QDateTime::currentDateTime();
        // Through the tab bar: the tab widget's own setTabText lays out and repaints the whole window.
        ui->tabWidget->tabBar()->setTabText(
            ui->tabWidget->indexOf(ui->tabAbout),
            QStringLiteral("%1 [%2]").arg(now.toString(QStringLiteral("hh:mm:ss")),
                                          now.toString(QStringLiteral("d-MM-yyyy"))));
    }
    requestPlanValues();
    startHostLookups();
}

void MainWindow::requestPlanValues()
{
    if (!plans)
        return;
    if (!ui->requestNotAllADC->isChecked()) {
        const QMap<QString, QPointer<bmScene>> scenes = plans->scenes();
        for (const QPointer<bmScene> &scene : scenes) {
            if (scene)
                scene->requestValues();
        }
        return;
    }
    // Only the plan in sight, and nothing while the window is hidden.
    if (!isVisible())
        return;
    QWidget *page = ui->tabWidget->currentWidget();
    if (page == ui->tabAlarms) {
        QWidget *shown = ui->tabWidgetViewAlarm->currentWidget();
        if (!plans->isSingleLevel()) {
            auto *inner = qobject_cast<QTabWidget *>(shown);
            shown = inner ? inner->currentWidget() : nullptr;
        }
        if (bmScene *scene = planSceneOf(shown))
            scene->requestValues();
    } else if (page == ui->tabDuty) {
        plans->requestCurrentValues();
    }
}

bool MainWindow::event(QEvent *e)
{
    // Scripts see the keys of the two plan pages, as Qt key codes (the same on every platform).
    if (e->type() == QEvent::ShortcutOverride) {
        QWidget *page = ui->tabWidget->currentWidget();
        if (page == ui->tabDuty || page == ui->tabAlarms) {
            const auto *key = static_cast<QKeyEvent *>(e);
            emit script.signalKeyPress(key->key(), int(key->modifiers()));
        }
    }
    return QMainWindow::event(e);
}

void MainWindow::keyReleaseEvent(QKeyEvent *e)
{
    QWidget *page = ui->tabWidget->currentWidget();
    if (page == ui->tabDuty || page == ui->tabAlarms)
        emit script.signalKeyRelease(e->key(), int(e->modifiers()));
    QMainWindow::keyReleaseEvent(e);
}

void MainWindow::keyPressEvent(QKeyEvent *e)
{
    const int key = e->key();
    const Qt::KeyboardModifiers modifiers = e->modifiers() & ~Qt::KeypadModifier;
    QWidget *page = ui->tabWidget->currentWidget();
    const auto showPage = [this](int index, QWidget *focus) {
        ui->tabWidget->setCurrentIndex(index);
        focus->setFocus(Qt::OtherFocusReason);
    };

    // "+" and "*" are typed with Shift on the main keyboard (Shift+= and Shift+8): they zoom as the
    // keypad's do, Shift itself choosing no page for them.
    const bool shiftedZoomKey = key == Qt::Key_Plus || key == Qt::Key_Asterisk;
    if (modifiers == Qt::ShiftModifier && !shiftedZoomKey) {
        switch (key) {
        case Qt::Key_F1:
            if (ui->checkBoxTabAlarm->isChecked())
                showPage(0, ui->tabAlarms);
            break;
        case Qt::Key_F2:
            if (ui->checkBoxTabDuty->isChecked())
                showPage(1, ui->tabDuty);
            break;
        case Qt::Key_F3:
            if (ui->checkBoxTabEvents->isChecked())
                showPage(2, ui->tabEvents);
            break;
        case Qt::Key_F4:
            if (ui->checkBoxTabDevices->isChecked())
                showPage(3, ui->tabDevices);
            break;
        case Qt::Key_F5:
            showPage(4, ui->tabOperator);
            break;
        case Qt::Key_F6:
            showPage(5, ui->tabConfig);
            break;
        case Qt::Key_F7:
            if (ui->checkBoxTabAbout->isChecked())
                showPage(6, ui->tabAbout);
            break;
        default:
            break;
        }
    } else if (modifiers == Qt::ControlModifier) {
        if (page == ui->tabEvents && key == Qt::Key_C)
            on_pushButtonECBoard_clicked();
        else if (page == ui->tabEvents && key == Qt::Key_S)
            on_pushButtonESave_clicked();
    } else if (key == Qt::Key_Escape) {
        sound.stop();
        speechQueue.stop();
    } else if (page == ui->tabAlarms && key == Qt::Key_F2) {
        ui->cBoxReasons->setFocus(Qt::OtherFocusReason);
        ui->cBoxReasons->showPopup();
    } else if (page == ui->tabAlarms && key == Qt::Key_F3) {
        ui->cBoxMeasures->setFocus(Qt::OtherFocusReason);
        ui->cBoxMeasures->showPopup();
    } else if (page == ui->tabAlarms && key == Qt::Key_F4) {
        on_btnRemoveArch_clicked();
    } else if (page == ui->tabAlarms || page == ui->tabDuty) {
        if (const std::optional<int> step = zoomStep(key))
            zoomPlans(*step);
    }
    QMainWindow::keyPressEvent(e);
}

void MainWindow::closeEvent(QCloseEvent *e)
{
    photoView.close();
    adcWindow.close();
    if (ui->cbNotClose->isChecked() && !ui->checkBoxTray->isChecked() && !quitting) {
        Dialogs::information(this, QStringLiteral("АРМ Торв"), QStringLiteral("Запрещено закрывать программу"));
        e->ignore();
        return;
    }
    ui->treeDevices->setCurrentIndex(QModelIndex());
    QMainWindow::closeEvent(e);
}

void MainWindow::on_pBtnExit_clicked()
{
    emit queuedQuit();
}

void MainWindow::showEvent(QShowEvent *e)
{
    if (ui->cBoxPhotoWindow->isChecked())
        QTimer::singleShot(200, this, &MainWindow::showPhotoWindow);
    QMainWindow::showEvent(e);
}
