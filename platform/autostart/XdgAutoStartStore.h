#pragma once

#include "AutoStartStore.h"

#include <QByteArray>
#include <QString>

// Autostart entries as the desktops of Linux keep them: one desktop entry "<name>.desktop" per program in
// "$XDG_CONFIG_HOME/autostart" ("~/.config/autostart" when the variable is unset or not absolute),
// unless a test names another folder.
class XdgAutoStartStore : public AutoStartStore
{
public:
    explicit XdgAutoStartStore(const QString &folder = QString());
    ~XdgAutoStartStore() override;

    bool exists(const QString &name) const override;
    bool write(const QString &name, const QString &programPath) override;
    bool remove(const QString &name) override;

    // The folder the entries are in (read from the environment at each call unless given).
    QString folder() const;
    QString entryPath(const QString &name) const;
    // The bytes of the entry that starts the program: its Exec line quotes the path, so blanks, quotes,
    // '$', '%' and line breaks in it stay part of the one argument.
    static QByteArray entryText(const QString &programPath);

private:
    QString fixedFolder;
};
