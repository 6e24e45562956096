#pragma once

#include <QSortFilterProxyModel>

// The access groups as the view shows them: every group, sorted by the display text of the chosen
// column. The cells are editable as the group model says (a proxy passes its source's flags on).
class BmGroupProxy : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
};
