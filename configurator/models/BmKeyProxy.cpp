/*
 * Adds the editable flag to whatever the base proxy reports for a valid index, leaving all sorting
 * to the base class.
 */
#include "BmKeyProxy.h"

namespace TorvSetup {

BmKeyProxy::BmKeyProxy(QObject *parent) : QSortFilterProxyModel(parent) {}

BmKeyProxy::~BmKeyProxy() = default;

Qt::ItemFlags BmKeyProxy::flags(const QModelIndex &index) const
{
    const Qt::ItemFlags base = QSortFilterProxyModel::flags(index);
    return index.isValid() ? base | Qt::ItemIsEditable : base;
}

} // namespace TorvSetup
