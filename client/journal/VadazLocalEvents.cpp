#include "VadazLocalEvents.h"

VadazLocalEvents::VadazLocalEvents(QObject *parent) : VadazEvents(parent) {}

VadazLocalEvents::~VadazLocalEvents() = default;

QString VadazLocalEvents::open(VadazData *config, bool alarms, quint16 id)
{
    const QString path = VadazEvents::open(config, alarms, id);
    info.openFile(path + QStringLiteral("Info.bin"));
    return path;
}

quint32 VadazLocalEvents::counter()
{
    return info.read(0);
}

bool VadazLocalEvents::setCounter(quint32 value)
{
    const bool ok = info.write(value, 0);
    reportWrite(ok, "[VadazLocalEvents::setCounter]");
    return ok;
}
