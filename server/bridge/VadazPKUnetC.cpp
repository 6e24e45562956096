/*
 * Supplies a journal's creation time, using current epoch milliseconds for 0, and returns
 * setTimeStampAt's result.
 */
#include "VadazPKUnetC.h"

#include "VadazEvent.h"

#include <QDateTime>

VadazPKUnetC::VadazPKUnetC() = default;

VadazPKUnetC::~VadazPKUnetC() = default;

bool VadazPKUnetC::setJournalStamp(VadazEvent &journal, qint64 stamp)
{
    return journal.setTimeStampAt(0, stamp != 0 ? stamp : QDateTime::currentMSecsSinceEpoch());
}
