#pragma once

#include <QtGlobal>

// Looks keys up in a map that is mostly walked in ascending key order (the writer's steps and
// conditions): the next key is usually at or just after the last one found, so the cursor steps there
// instead of descending the tree again; any other key is found from the top.
template <typename Map> class PultcfgMapCursor
{
public:
    using Iterator = typename Map::const_iterator;
    using Key = typename Map::key_type;

    explicit PultcfgMapCursor(const Map &map) : map(map), it(map.cbegin()) {}

    // The entry of the key, or end().
    Iterator find(Key key)
    {
        // Every entry before the cursor is below the last key asked for: for a key not below that one,
        // the cursor need only step forward.
        if (asked && key < last) {
            it = map.lowerBound(key);
        } else {
            int steps = 0;
            for (; it != map.cend() && it.key() < key && steps < maxSteps; ++steps)
                ++it;
            if (steps == maxSteps && it != map.cend() && it.key() < key)
                it = map.lowerBound(key);
        }
        asked = true;
        last = key;
        return it != map.cend() && it.key() == key ? it : map.cend();
    }
    Iterator end() const { return map.cend(); }

private:
    static constexpr int maxSteps = 4;
    const Map &map;
    Iterator it;
    Key last{};
    bool asked = false;
};
