#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <utility>

// The message handler of the window programs: the program log's lines (Logging.h: stderr and the
// Info, Critical and Fatal logs) and then a message box through Dialogs:
//   critical "Ошибка в %1", fatal "Фатальная ошибка в %1", and, where the program wants them,
//   information "Информация %1" (%1 the application name), each with the message and an Ok button,
//   parent the active window; a warning gets none. The box shows the message without the developer's tag the
//   log line starts with ("[bindata::saveBinFile] ..."): the log keeps it for whoever reads the log.
// Boxes appear only while showMessageBoxes is set and the application object is a QApplication. A
// message logged by another thread gets its box later, on the GUI thread. A fatal message ends the
// program with status 255 once its box is closed.

// Cleared by a program that must show no boxes (the key programmer in its SQL mode); set initially.
extern std::atomic<bool> showMessageBoxes;

// While one lives on the GUI thread, the critical messages logged on that thread are logged as always
// but show no box of their own: their box texts are kept, for the one box in which the window tells the
// failure with its reason (a file that did not load or save, where a second box would only repeat it).
// They nest: the innermost holds. One made on another thread holds nothing.
class HeldMessageBoxes
{
public:
    HeldMessageBoxes();
    ~HeldMessageBoxes();
    HeldMessageBoxes(const HeldMessageBoxes &) = delete;
    HeldMessageBoxes &operator=(const HeldMessageBoxes &) = delete;

    // The box texts held so far, in order; take() also forgets them.
    const QStringList &texts() const { return held; }
    QStringList take() { return std::exchange(held, {}); }

private:
    friend void windowMessageHandler(QtMsgType, const QMessageLogContext &, const QString &);
    QStringList held;
    bool active = false; // made on the GUI thread: it holds
    HeldMessageBoxes *outer = nullptr;
};

// Logs a critical message that shows no box of its own, for a failure the window tells in a box of its
// own (its texts are the Part's, with the reason added).
void logCriticalWithoutBox(const QString &text);

// Installs the handler; the program logs are opened first (openProgramLogs).
void installWindowMessageHandler(bool infoBoxes);

// The start of a window program that owns its logs: the program logs with this handler (critical and
// fatal messages in boxes, information ones too when infoBoxes), a stop asked by the system (SIGTERM,
// SIGINT) ending the event loop like closing the window, with every box and dialog then open closed
// as declined (one that comes during the start-up is taken as soon as the loop runs, when the program
// asks SignalQuit::quitWhenLoopRuns before running it), the program icon ":/icon.ico", and the toolkit's own
// texts in Russian (installQtTranslations). Needs the QApplication.
void startWindowProgramLogs(bool infoBoxes);

void windowMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text);

// The text of the box of a logged message: the message without its leading tags ("[MainWindow] ",
// "[VadazClient::readyRead]: "); a message that is nothing but a tag stays whole.
QString messageBoxText(const QString &logText);

// The title of the box of a message type ("Информация TorvPass", ...); empty for types without a box.
QString messageBoxTitle(QtMsgType type);
