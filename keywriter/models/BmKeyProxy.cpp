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

    const BmKEY::RowOrder p = keys->rowOrder(left.row());
    const BmKEY::RowOrder q = keys->rowOrder(right.row());
    const QString &a = p.personnelNumber;
    const QString &b = q.personnelNumber;
    if (!a.isEmpty() && !b.isEmpty())
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    if (!a.isEmpty() || !b.isEmpty())
        return !a.isEmpty();
    // Neither has a number: a total order, so that the sort is defined.
    if (p.holderAddress != q.holderAddress)
        return p.holderAddress < q.holderAddress;
    if (p.holderRecord != q.holderRecord)
        return p.holderRecord < q.holderRecord;
    return keyCodeLess(keys->codeAt(left.row()), keys->codeAt(right.row()));
}
