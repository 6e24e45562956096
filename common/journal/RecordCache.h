#pragma once

#include <QHash>
#include <QList>

// Results derived from journal records, by record index, at most limit of them: when one more is
// inserted the oldest inserted leaves (first in, first out; reading an entry does not renew it).
// Not locked: the owner guards it.
template <typename V> class RecordCache
{
public:
    static constexpr int limit = 100;

    bool contains(int i) const { return map.contains(i); }
    V value(int i) const { return map.value(i); }
    int size() const { return map.size(); }

    void insert(int i, const V &v)
    {
        if (!map.contains(i))
            order.append(i);
        map.insert(i, v);
        while (order.size() > limit)
            map.remove(order.takeFirst());
    }

    void remove(int i)
    {
        if (map.remove(i))
            order.removeOne(i);
    }

    void clear()
    {
        map.clear();
        order.clear();
    }

private:
    QHash<int, V> map;
    QList<int> order;
};
