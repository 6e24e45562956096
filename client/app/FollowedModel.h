#pragma once

#include <QAbstractItemModel>
#include <QPointer>

// For a helper of a view that connects to the model the view shows: the view shows model now. True when
// that is another model than the one followed so far, whose connections to the helper are dropped, and
// a model at all: the helper then makes its connections to it.
inline bool followNewModel(QPointer<QAbstractItemModel> &followed, QAbstractItemModel *model, QObject *helper)
{
    if (model == followed)
        return false;
    if (followed)
        followed->disconnect(helper);
    followed = model;
    return model != nullptr;
}
