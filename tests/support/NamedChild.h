#pragma once

#include <QObject>
#include <QString>

// The descendant of root with that object name and type, looked up as a test drives a form by its
// object names; a missing one is named in a warning, so the failing check that follows says why.
template <typename T> T *namedChild(const QObject *root, const QString &name)
{
    T *found = root ? root->findChild<T *>(name) : nullptr;
    if (!found)
        qWarning("no widget %s", qPrintable(name));
    return found;
}
