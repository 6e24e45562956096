#pragma once

#include "VadazPaswd.h"
#include "VadazState.h"

#include <QString>
#include <QtGlobal>

namespace TorvSetup {

// One console as the configurator edits it: its configuration record, its password record and its
// number. The main window owns every console object (its console map) and deletes it when the consoles
// are reloaded or the console is removed.
class VadazPKU : public VadazState, public VadazPaswd
{
    Q_OBJECT
public:
    VadazPKU();
    ~VadazPKU() override;

    // Loads the console file "Base/<fileName>" and the password file of the console number. Only when
    // both read whole does the console take them and the number: a damaged or cut record is refused as
    // the server refuses it, so it is never kept to be written back. The loaders log why a file does
    // not load.
    bool load(const QString &fileName, quint8 number);
};

} // namespace TorvSetup
