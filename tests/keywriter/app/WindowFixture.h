#pragma once

#include "NamedChild.h"

#include <QMap>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <memory>

class MainWindow;

// The TorvPass window in a test's temporary program folder: its settings file before and after a run,
// the window itself at the form's size, and its widgets by object name.
namespace WindowFixture {

using Settings = QMap<QString, QVariant>;

void writeSettings(const Settings &values);
QVariant storedSetting(const QString &key);

// Shown at 1447×891 and exposed; null when it could not be shown.
std::unique_ptr<MainWindow> openWindow();

// The widget of that name; null, with a warning, when the window has none.
template <typename T> T *child(const QWidget *window, const QString &name)
{
    return namedChild<T>(window, name);
}

} // namespace WindowFixture
