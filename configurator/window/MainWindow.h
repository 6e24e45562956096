#pragma once

#include "BackgroundDelegate.h"
#include "CanalLocalSocket.h"
#include "ComboBoxCheckDelegate.h"
#include "ComboBoxDelegate.h"
#include "MQComBobox.h"
#include "SocketLink.h"

#include <QByteArray>
#include <QGraphicsScene>
#include <QMainWindow>
#include <QStandardItemModel>
#include <QString>
#include <QStringList>
#include <QStringListModel>

#include <memory>

class QSettings;
class ServiceController;

namespace Ui {
class MainWindow;
}

// The configurator's only window and the owner of everything the configurator works on: the form, the
// server's settings file, the service controller, the models and delegates of the pages' views, and the
// local channel to the server of the same program folder.
//
// Construction builds the form, attaches the models and delegates, asks for the configurator password
// when one is stored, shows the window maximised and starts reaching the server. When the password
// prompt is cancelled the window stays hidden and loginCancelled() tells the start-up to end.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The password prompt was cancelled: the program ends without showing the window or writing a file.
    bool loginCancelled() const { return cancelledLogin; }

    // The local channel's sub-channel on which the server reports its connections.
    static constexpr quint8 serverInfoChannel = 1;

    // The server's service, the server program the service runs, and the settings file it reads.
    static const QString serverServiceName; // "ServerTorv"
    static QString serverProgramPath();     // "<program folder>/ServerTorv"
    static QString configFilePath();        // "<program folder>/Base/config.ini"

private slots:
    // The serial ports of the computer, put into the port chooser when they changed (and before it
    // opens).
    void updatePortRS();
    // A port chosen in the port chooser goes into the console's port field.
    void changePortRS(const QString &name);
    void on_spinBoxGrid_valueChanged(int value);

    // The server offers the connections channel: the connections view comes alive.
    void connectedLocal();
    // The channel is gone: the connections view is emptied and greyed out until it returns.
    void disconnectedLocal();
    // One message of the server's connections channel: the operator workstations connected over TCP
    // (code 1) or WebSocket (code 2), or the last connection error of either kind (codes 3 and 4).
    void readyReadLocal(const QByteArray &payload);

private:
    void attachViews();
    void setStandardIcons();
    // Starts reaching the server of this program folder and listens on its connections channel.
    void openServerChannel();

    QString serverPath;
    std::unique_ptr<ServiceController> serviceController;
    MQComBobox portChooser;
    QStringList portNames;
    Ui::MainWindow *ui;
    std::unique_ptr<QSettings> configSettings;
    int currentPkuRow = -1;
    QStringListModel groupNameModel;
    ComboBoxCheckDelegate comboBoxCheckDelegate;
    ComboBoxDelegate comboBoxDelegate;
    BackgroundDelegate backgroundDelegate;
    QGraphicsScene keyPhotoScene;
    QStringListModel levelNameModel;
    QByteArray configuratorPasswordHash;
    QStringListModel planNameModel;
    QStandardItemModel armPlanModel;
    CanalLocalSocket localCanal;
    SocketLink serverLink;
    bool cancelledLogin = false;
};
