/*
 * Hands out one store for the process, built on first use.
 */
#include "AutoStartStore.h"

#include "XdgAutoStartStore.h"

AutoStartStore::~AutoStartStore() = default;

AutoStartStore &AutoStartStore::system()
{
    static XdgAutoStartStore store;
    return store;
}
