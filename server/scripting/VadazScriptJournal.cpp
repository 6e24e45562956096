// The script object's reads of a console's event journal. Each field is read under its own column's
// lock; an index outside the journal reads as a record of zeros and leaves nothing cached.

#include "VadazScript.h"

#include "PackedDateTime.h"
#include "VadazEvents.h"
#include "VadazPKUnetS.h"

VadazEvents *VadazScript::eventJournal(uchar numPKU) const
{
    VadazPKUnetS *pku = console(numPKU);
    return pku ? &pku->events : nullptr;
}

int VadazScript::getEventCount(uchar numPKU)
{
    VadazEvents *journal = eventJournal(numPKU);
    if (!journal)
        return 0;
    // While a hand-over's records are being told, the count is the one told.
    const int count = journal->count();
    const auto held = heldCounts.constFind(numPKU);
    return held == heldCounts.cend() ? count : qMin(count, held.value());
}

int VadazScript::getEvent(uchar numPKU, int num)
{
    VadazEvents *journal = eventJournal(numPKU);
    return journal ? journal->event(num) : 0;
}

int VadazScript::getEventPart(uchar numPKU, int num)
{
    VadazEvents *journal = eventJournal(numPKU);
    return journal && journal->hasPart(num) ? journal->other1(num) : 0;
}

int VadazScript::getEventZone(uchar numPKU, int num)
{
    VadazEvents *journal = eventJournal(numPKU);
    if (!journal)
        return 0;
    // Zone numbers of devices 128-255 come back negative, as the journal's field is read signed.
    return journal->hasZone(num) ? int(qint16(journal->other1(num))) : -1;
}

int VadazScript::getEventDev(uchar numPKU, int num)
{
    VadazEvents *journal = eventJournal(numPKU);
    return journal ? journal->device(num) : 0;
}

int VadazScript::getEventUnit(uchar numPKU, int num)
{
    VadazEvents *journal = eventJournal(numPKU);
    return journal ? journal->unit(num) : 0;
}

bool VadazScript::isUnitSh(uchar numPKU, int num)
{
    VadazEvents *journal = eventJournal(numPKU);
    return journal && journal->isLoopUnit(num);
}

bool VadazScript::isUnitRl(uchar numPKU, int num)
{
    VadazEvents *journal = eventJournal(numPKU);
    return journal && journal->isRelayUnit(num);
}

bool VadazScript::isUnitRd(uchar numPKU, int num)
{
    VadazEvents *journal = eventJournal(numPKU);
    return journal && journal->isReaderUnit(num);
}

QString VadazScript::getEventKey(uchar numPKU, int num)
{
    VadazEvents *journal = eventJournal(numPKU);
    if (!journal || !journal->hasUser(num))
        return QString();
    const quint16 number = journal->userNumber(num);
    const QMap<QByteArray, quint16> keys = journal->keyTable();
    // The first code, in ascending code order, that carries the record's user number.
    for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
        if (it.value() == number)
            return QString::fromLatin1(reverseKeyCode(it.key()).toHex());
    }
    return QString();
}

QString VadazScript::getEventAddr(uchar numPKU, int num)
{
    VadazEvents *journal = eventJournal(numPKU);
    return journal ? journal->eventAddress(num) : QString();
}

QString VadazScript::getEventDescr(uchar numPKU, int num)
{
    VadazEvents *journal = eventJournal(numPKU);
    return journal ? journal->eventDescription(num) : QString();
}

QString VadazScript::getEventUser(uchar numPKU, int num)
{
    VadazEvents *journal = eventJournal(numPKU);
    return journal ? journal->eventUser(num) : QString();
}

QDateTime VadazScript::getEventDate(uchar numPKU, int num)
{
    VadazEvents *journal = eventJournal(numPKU);
    const quint32 packed = journal ? journal->date(num) : 0;
    return packed ? unpackDateTime(packed) : QDateTime();
}
