#include "WindowMessages.h"

#include "Dialogs.h"
#include "Logging.h"
#include "QtTranslations.h"
#include "SignalQuit.h"

#include <QApplication>
#include <QIcon>
#include <QMetaObject>
#include <QThread>

std::atomic<bool> showMessageBoxes{true};

namespace {

std::atomic<bool> infoBoxesWanted{false};

void showBox(QtMsgType type, const QString &text)
{
    const QString title = messageBoxTitle(type);
    if (type == QtInfoMsg)
        Dialogs::information(QApplication::activeWindow(), title, text, QMessageBox::Ok);
    else
        Dialogs::critical(QApplication::activeWindow(), title, text, QMessageBox::Ok);
}

bool wantsBox(QtMsgType type)
{
    if (type == QtInfoMsg && !infoBoxesWanted)
        return false;
    return showMessageBoxes && qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

} // namespace

QString messageBoxTitle(QtMsgType type)
{
    const QString name = QCoreApplication::applicationName();
    switch (type) {
    case QtInfoMsg:
        return QStringLiteral("Информация %1").arg(name);
    case QtCriticalMsg:
        return QStringLiteral("Ошибка в %1").arg(name);
    case QtFatalMsg:
        return QStringLiteral("Фатальная ошибка в %1").arg(name);
    case QtDebugMsg:
    case QtWarningMsg:
        break;
    }
    return QString();
}

void installWindowMessageHandler(bool infoBoxes)
{
    infoBoxesWanted = infoBoxes;
    qInstallMessageHandler(windowMessageHandler);
}

void startWindowProgramLogs(bool infoBoxes)
{
    openProgramLogs();
    installWindowMessageHandler(infoBoxes);
    SignalQuit::install();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icon.ico")));
    installQtTranslations();
}

void windowMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (!logProgramMessage(type, text))
        return;
    if (wantsBox(type)) {
        QApplication *app = qobject_cast<QApplication *>(QCoreApplication::instance());
        if (QThread::currentThread() == app->thread())
            showBox(type, text);
        else if (type != QtFatalMsg)
            QMetaObject::invokeMethod(
                app, [type, text] { showBox(type, text); }, Qt::QueuedConnection);
    }
    if (type == QtFatalMsg)
        exitAfterFatalMessage();
}
