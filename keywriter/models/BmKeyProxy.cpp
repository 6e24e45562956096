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

    const QString a = keys->rowOrder(left.row()).personnelNumber;
    const QString b = keys->rowOrder(right.row()).personnelNumber;
    if (a.isEmpty() != b.isEmpty())
        return !a.isEmpty();
    if (a.size() != b.size())
        return a.size() < b.size();
    if (a != b)
        return a < b;
    // One number, or none: by key code, which no write or read changes, so that a row stays where the
    // user saw it.
    return keyCodeLess(keys->codeAt(left.row()), keys->codeAt(right.row()));
}
