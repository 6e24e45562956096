#include "WindowMessages.h"

#include "Dialogs.h"
#include "Logging.h"
#include "QtTranslations.h"
#include "SignalQuit.h"

#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QMetaObject>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

std::atomic<bool> showMessageBoxes{true};

namespace {

// The innermost holder of the GUI thread's boxes (only that thread makes any).
HeldMessageBoxes *heldBoxes = nullptr;

std::atomic<bool> infoBoxesWanted{false};

void showBox(QtMsgType type, const QString &logText)
{
    const QString title = messageBoxTitle(type);
    const QString text = messageBoxText(logText);
    if (type == QtInfoMsg)
        Dialogs::information(QApplication::activeWindow(), title, text, QMessageBox::Ok);
    else
        Dialogs::critical(QApplication::activeWindow(), title, text, QMessageBox::Ok);
}

// A box or dialog open when the system asks the program to stop would hold the stop (during a start,
// the start too, whose quit is then taken when the loop runs): each is closed as declined.
void closeOpenDialogs()
{
    QSet<QWidget *> tried;
    while (QWidget *popup = QApplication::activePopupWidget()) {
        if (tried.contains(popup))
            break;
        tried.insert(popup);
        popup->close();
    }
    while (QWidget *modal = QApplication::activeModalWidget()) {
        if (tried.contains(modal))
            break;
        tried.insert(modal);
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
    }
}

bool wantsBox(QtMsgType type)
{
    // A warning is for the log only.
    if (type == QtWarningMsg || (type == QtInfoMsg && !infoBoxesWanted))
        return false;
    return showMessageBoxes && qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

} // namespace

QString messageBoxText(const QString &logText)
{
    // The tags name code ("[bindata::saveBinFile] ", "[VadazClient::readyRead]: "): a name of letters,
    // digits, "_", "::" and the like in brackets at the very start, one or more of them.
    static const QRegularExpression tags(
        QStringLiteral("^(?:\\[[A-Za-z_][A-Za-z0-9_:.~<>()]*\\]:?[ \\t]*)+"));
    const QString text = QString(logText).remove(tags);
    return text.isEmpty() ? logText : text;
}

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
    if (SignalQuit *stop = SignalQuit::instance())
        QObject::connect(stop, &SignalQuit::signalStop, stop, &closeOpenDialogs);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icon.ico")));
    installQtTranslations();
}

HeldMessageBoxes::HeldMessageBoxes()
{
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return;
    active = true;
    outer = std::exchange(heldBoxes, this);
}

HeldMessageBoxes::~HeldMessageBoxes()
{
    if (active)
        heldBoxes = outer;
}

void logCriticalWithoutBox(const QString &text)
{
    HeldMessageBoxes held;
    qCritical("%s", qUtf8Printable(text));
}

void windowMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (!logProgramMessage(type, context, text))
        return;
    if (wantsBox(type)) {
        QApplication *app = qobject_cast<QApplication *>(QCoreApplication::instance());
        if (QThread::currentThread() == app->thread() && type == QtCriticalMsg && heldBoxes)
            heldBoxes->held.append(messageBoxText(text));
        else if (QThread::currentThread() == app->thread())
            showBox(type, text);
        else if (type != QtFatalMsg)
            QMetaObject::invokeMethod(
                app, [type, text] { showBox(type, text); }, Qt::QueuedConnection);
    }
    if (type == QtFatalMsg)
        exitAfterFatalMessage();
}
