#pragma once

#include "VadazData.h"
#include "VadazPaswd.h"

#include <QMap>
#include <QString>
#include <QStringList>

// The fields of a console record and a password record as short texts, by field name, for tests that
// compare records field by field and name the field that differs:
//   numbers "5", texts "\"Склад\"", byte arrays "#0A1B", lists "[1, 2]", maps "{1: 2, 3: \"a\"}".
// Every streamed field is listed, empty ones included, so two records compare whole.
namespace RecordFields {

QMap<QString, QString> of(const VadazData &record);
QMap<QString, QString> of(const VadazPaswd &record);
// Both records of one console; the password fields keep their own names.
QMap<QString, QString> of(const VadazData &record, const VadazPaswd &passwords);
// The derived per-partition maps of a console record.
QMap<QString, QString> derivedOf(const VadazData &record);

// Whether both records are equal field by field (a null text equals an empty one, unlike in the stream).
bool equal(const VadazData &a, const VadazPaswd &aPasswords, const VadazData &b,
           const VadazPaswd &bPasswords);

// The names of the fields that differ, each with both texts: empty when the records are equal.
QStringList differences(const QMap<QString, QString> &actual, const QMap<QString, QString> &expected);

} // namespace RecordFields
