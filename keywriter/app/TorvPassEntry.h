#pragma once

#include <QString>

class MainWindow;

// The entry of TorvPass: the application with its identity, the program folder as data folder, the
// three program logs with the window message handler (information messages get boxes too), one
// instance per program file, then the main window, maximised, until the event loop ends. Returns the
// loop's exit code, or -1 when another instance of the same program file runs.
int torvPassMain(int argc, char **argv);

// The organisation, its domain and the version "2.2.0".
void setTorvPassIdentity();

// The program icon, the main window and its title "<name> <version> - запись ключей в контроллеры
// доступа В3000-2".
MainWindow *createMainWindow();
QString torvPassWindowTitle();
