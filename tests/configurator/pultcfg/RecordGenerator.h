#pragma once

#include "pultcfg.h"

#include <QtGlobal>

// Legal console records: records the PultCfg import could have produced, so that writing one as text
// and reading the text back gives every field again. They refer only to what they define (types,
// partitions, groups, levels, scenarios), keep to the format's limits and carry texts a file can hold.
// The PultCfg name tables must be loaded (initPultcfgTables) before a record is made.
namespace RecordGenerator {

// As much as the format holds: 127 devices, each with a keyboard and two readers, zones, outputs,
// executive devices, relays with partitions and notification channels; 511 partitions, 128 groups,
// 252 levels with rights, 1023 passwords of both kinds, 31 renaming scenarios of 4 events, 255 control
// scenarios of 90 steps with both conditions. The seed picks the values.
pultcfg maximal(quint32 seed = 1);

// A record of random size and content; every optional field is present in some records and absent in
// others.
pultcfg random(quint32 seed);

} // namespace RecordGenerator
