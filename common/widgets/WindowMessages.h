#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>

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
