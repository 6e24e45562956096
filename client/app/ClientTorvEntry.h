#pragma once

class QLocale;

// The entry of ClientTorv, in this order: the application with its version; the program folder as
// data folder; the locale's codec; the program logs "log/ClientTorv" with the window message handler
// (critical and fatal messages in boxes); one instance per program file; the stylesheet
// "QSS/ClientTorv.qss"; then the main window, maximised unless it starts hidden in the tray, until the
// event loop ends. A stop asked by the system (SIGTERM, SIGINT) ends it in order at any moment: during
// the window's construction, as soon as the loop runs, without showing the window.
//
// Returns the event loop's exit code; 0 when another instance of the same program file runs. A failed
// start-up step of the window is a fatal message naming what failed: it is written to Fatal.log and
// ends the program with status 255, without a window.
int clientTorvMain(int argc, char **argv);

// The version "2.15.3" (the application name stays the program file's name).
void setClientTorvVersion();

// Where the system's locale is Russia, the locale's codec becomes IBM 866, as consoles of that country
// expect. Nothing of the client reads that codec: files, logs and the terminal stay UTF-8. True when it
// was set.
bool useLocaleCodec(const QLocale &systemLocale);
