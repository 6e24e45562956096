/*
 * Empties, writes and reads the five maps of a password record in one fixed order, which both
 * stream operators must share because the stream names no map.
 */
#include "VadazPaswd.h"

#include <QDataStream>

void VadazPaswd::clear()
{
    pwdCodes.clear();
    pwdType.clear();
    pwdName.clear();
    pwdLevel.clear();
    pwdDuress.clear();
}

QDataStream &operator<<(QDataStream &stream, const VadazPaswd &record)
{
    return stream << record.pwdCodes << record.pwdType << record.pwdName << record.pwdLevel
                  << record.pwdDuress;
}

QDataStream &operator>>(QDataStream &stream, VadazPaswd &record)
{
    record.clear();
    return stream >> record.pwdCodes >> record.pwdType >> record.pwdName >> record.pwdLevel >>
           record.pwdDuress;
}
