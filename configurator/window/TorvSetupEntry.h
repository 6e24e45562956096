#pragma once

#include <QString>

class MainWindow;

// The entry of TorvSetup, in this order: the application with its identity; the program folder as
// data folder; the program logs "log/TorvSetup" with the window message handler; one instance per
// program file; the data-file types, the data folders, the name tables of "Data/Events.bin",
// "Data/Rele.bin" and "Data/Eventsp.bin" with the tables derived from them, the plan colours; the
// stylesheet; then the main window, maximised, until the event loop ends.
//
// Returns the event loop's exit code; 0 when another instance of the same program file runs; 255 when
// the configurator password is not given. A failed step is a fatal message naming what failed: it is
// written to Fatal.log and ends the program with status 255.
int torvSetupMain(int argc, char **argv);

// The organisation (under ".invalid"), its domain and the version "2.15.3".
void setTorvSetupIdentity();

// Prepares the data folders and every program-wide table the window relies on, each step only when it
// has not run yet. Empty on success, else the fatal message of the first step that failed:
//   "Ошибка инициализации инфраструктуры VadazPKU"     the data folder "Base" cannot be made;
//   "Ошибка инициализации инфраструктуры VadazStatic"  Data/Events.bin or Data/Rele.bin does not load;
//   "Ошибка инициализации инфраструктуры pultcfg."     Data/Eventsp.bin does not load.
QString prepareConfiguratorData(const QString &appDir);

// The stylesheet "<program folder>/QSS/TorvSetup.qss", read as Latin-1, when it exists and reads.
void applyStyleSheet(const QString &appDir);

// The program icon, the main window and its title "Конфигуратор АРМ "Торв" v <version>".
MainWindow *createTorvSetupWindow();
QString torvSetupWindowTitle();
