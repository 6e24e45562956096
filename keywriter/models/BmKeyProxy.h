#pragma once

#include <QSortFilterProxyModel>

class BmKEY;

// The key table as the view shows it: every row, sorted by the chosen column. Personnel numbers sort
// as numbers (shorter first), before the keys without one; rows of one number, or of none, sort by key
// code, so that reading or writing a controller moves no row. Key codes sort shorter first. Other
// columns compare their texts.
class BmKeyProxy : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit BmKeyProxy(QObject *parent = nullptr);

    void setKeyModel(BmKEY *model);

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    BmKEY *keys = nullptr;
};
