#include "BmKeyProxy.h"

#include "BmKEY.h"
#include "KeyCode.h"

BmKeyProxy::BmKeyProxy(QObject *parent) : QSortFilterProxyModel(parent) {}

void BmKeyProxy::setKeyModel(BmKEY *model)
{
    keys = model;
    setSourceModel(model);
}

bool BmKeyProxy::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const int column = left.column();
    if (!keys || (column != BmKEY::PersonnelColumn && column != BmKEY::KeyColumn))
        return QSortFilterProxyModel::lessThan(left, right);
    if (column == BmKEY::KeyColumn)
        return keyCodeLess(keys->codeAt(left.row()), keys->codeAt(right.row()));

    const QString a = keys->personnelNumbers.value(keys->codeAt(left.row()));
    const QString b = keys->personnelNumbers.value(keys->codeAt(right.row()));
    if (!a.isEmpty() && !b.isEmpty())
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    if (!a.isEmpty() || !b.isEmpty())
        return !a.isEmpty();
    // Neither has a number: a total order, so that the sort is defined.
    const BmKEY::HolderPlace p = keys->holderPlace(left.row());
    const BmKEY::HolderPlace q = keys->holderPlace(right.row());
    if (p.address != q.address)
        return p.address < q.address;
    if (p.record != q.record)
        return p.record < q.record;
    return keyCodeLess(keys->codeAt(left.row()), keys->codeAt(right.row()));
}
