#pragma once

#include <QSortFilterProxyModel>

namespace TorvSetup {

// Sorts the key list for its view (by holder name, as the window sets it); every key is shown and
// stays editable.
class BmKeyProxy : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit BmKeyProxy(QObject *parent = nullptr);
    ~BmKeyProxy() override;

    Qt::ItemFlags flags(const QModelIndex &index) const override;
};

} // namespace TorvSetup
