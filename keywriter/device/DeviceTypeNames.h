#pragma once

#include <QMap>
#include <QString>
#include <QtGlobal>

// The model names of Vadaz devices by the type code every device reports about itself (16 is the
// В3000-2 access controller). The codes are not contiguous; a code without an entry has no name here,
// and each caller shows its own text for it ("Неизвестный прибор" in the device table, "Неизвестный" in
// the search results).
QMap<quint8, QString> deviceTypeNameTable();
