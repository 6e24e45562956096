// The main window's workstation and operator pages: editing the workstations, relay groups, operators
// and access levels, and writing "Base/armAccess.bin" and "Base/operators.bin".

#include "MainWindow.h"

#include "ui_MainWindow.h"
