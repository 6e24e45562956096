/*
 * Prepares the window's settings file, opens the window and reads single settings back; a test
 * that needs starting values calls writeSettings() before openWindow().
 */
#include "WindowFixture.h"

#include "MainWindow.h"

#include <QSettings>
#include <QTest>

namespace WindowFixture {

void writeSettings(const Settings &values)
{
    // The object goes out of scope at the end of this function, which writes any pending values to
    // the file.
    QSettings settings(MainWindow::settingsFilePath(), QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
}

QVariant storedSetting(const QString &key)
{
    return QSettings(MainWindow::settingsFilePath(), QSettings::IniFormat).value(key);
}

std::unique_ptr<MainWindow> openWindow()
{
    auto window = std::make_unique<MainWindow>();
    window->resize(1447, 891);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}

} // namespace WindowFixture
