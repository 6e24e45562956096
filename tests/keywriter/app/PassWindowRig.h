#pragma once

#include "MainWindow.h"

#include <QByteArray>
#include <QModelIndex>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class BmKEY;
class QTableView;

// The key programmer's window in a temporary program folder (or in the folder given: the folder of
// the server it reaches on the local channel), driven through the form's object names as a user
// drives it, with the direct link's waits shortened for the controller bus simulator.
class PassWindowRig
{
public:
    explicit PassWindowRig(const QString &programFolder = QString());
    ~PassWindowRig();
    PassWindowRig(const PassWindowRig &) = delete;
    PassWindowRig &operator=(const PassWindowRig &) = delete;

    QString path(const QString &relative) const;

    // Opens the window on the program folder as it is (a first window is closed without questions).
    void open();
    void close();

    template <typename T> T *child(const QString &name) const { return window->findChild<T *>(name); }
    QTableView *devices() const;
    QTableView *keys() const;
    QTableView *groups() const;
    // The key table's model behind its sorting view (the key list's loader fills it in the program).
    BmKEY *keyModel() const;

    // The text of a device row's column; empty when the address is not listed.
    QString deviceText(quint8 address, int column) const;
    QModelIndex deviceCell(quint8 address, int column) const;
    // Edits a device cell as its editor does; the tables follow once the event loop runs.
    bool editDevice(quint8 address, int column, const QString &text) const;
    // A view's column headed by the text; -1 when none.
    static int columnTitled(const QTableView *view, const QString &title);
    // The cell of the key table (as the view shows it) in the row of the code.
    QModelIndex keyCell(const QByteArray &code, int column) const;
    QModelIndex groupCell(const QString &group, int column) const;
    void clickButton(const QString &name) const;

    // Spins the event loop until the condition holds, looking at it every pollMs; false at the timeout.
    static bool waitFor(const std::function<bool()> &condition, int timeoutMs = 30000, int pollMs = 1);
    // No search, read or write runs: the buttons are back.
    bool idle() const;
    bool waitIdle(int timeoutMs = 30000) const;

    std::unique_ptr<MainWindow> window;

private:
    QTemporaryDir dir;
    QString folder;
};
