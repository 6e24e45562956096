#pragma once

#include <QByteArray>
#include <QtGlobal>

// Frame headers as a peer out of step or a hostile one writes them, for the readers' tests.

// A local channel frame header: two marker bytes and a little-endian length, whatever their values.
QByteArray localFrameHeader(quint8 first, quint8 second, qint32 length);
