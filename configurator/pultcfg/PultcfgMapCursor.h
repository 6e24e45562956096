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
        for (int steps = 0; it != map.cend() && it.key() < key && steps < maxSteps; ++steps)
            ++it;
        // The cursor stands right when it is on the first entry not below the key.
        bool right = it == map.cend() || !(it.key() < key);
        if (right && it != map.cbegin()) {
            Iterator before = it;
            --before;
            right = before.key() < key;
        }
        if (!right)
            it = map.lowerBound(key);
        return it != map.cend() && it.key() == key ? it : map.cend();
    }
    Iterator end() const { return map.cend(); }

private:
    static constexpr int maxSteps = 4;
    const Map &map;
    Iterator it;
};
