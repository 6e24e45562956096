#pragma once

#include "WebRequest.h"

#include <QList>
#include <QString>

class VadazData;
class VadazState;

// The web functions that answer about single objects of one console, "getDeviceDescription" to
// "getPartDescription": a request names a list of object numbers, the reply repeats the numbers it
// took and gives one value per number, in order. The values come from the console's configuration and
// from one snapshot of its live state, taken per request.
namespace WebObjects {

// Whether the function is one of them ("getShADC" included, which starts a measurement instead).
bool isObjectFunction(WebFunction function);

// The elements of "req" that read as integers (a quoted decimal number included), in request order;
// none when "req" is not a list.
QList<int> requestedNumbers(const WebRequest &request);

// The reply about the numbers for a console the workstation may see (the caller checks); empty when
// no number was given, and for "getShADC".
QString objectQuery(WebFunction function, const VadazState &console, quint8 number,
                    const QList<int> &numbers);

} // namespace WebObjects

// The partition's name from the first partition-name map, else from the second; empty when neither
// names it.
QString partName(const VadazData &console, quint16 partition);
