/*
 * Takes a snapshot of the key programs when a write begins, then records which controllers
 * finished it.
 */
#include "KeyWriteBatch.h"

#include "DataKeys.h"

KeyWriteBatch KeyWriteBatch::build(const QList<quint8> &addresses, const QMap<quint8, DataKeys *> &stores)
{
    KeyWriteBatch batch;
    for (const quint8 address : addresses) {
        DataKeys *keys = stores.value(address);
        // Skipping repeats and missing stores before anything is appended keeps controllers and
        // keyTables matched index for index.
        if (!keys || batch.programs.contains(address))
            continue;
        batch.controllers << address;
        // The table lays the program out in record order; the list taken right after is that order.
        batch.keyTables << keys->deviceKeyTable();
        batch.programs.insert(address, keys->programList());
    }
    return batch;
}

void KeyWriteBatch::completed(quint8 address)
{
    // Ignores reports for controllers outside the batch and repeated reports.
    if (programs.contains(address) && !done.contains(address))
        done << address;
}

std::optional<quint8> KeyWriteBatch::stoppedAt() const
{
    // Follows the sending order, whatever order the completions came in.
    for (const quint8 address : controllers) {
        if (!done.contains(address))
            return address;
    }
    return std::nullopt;
}
