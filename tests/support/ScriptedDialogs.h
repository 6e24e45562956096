#pragma once

#include "Dialogs.h"

#include <QList>
#include <QMessageBox>
#include <QString>

#include <functional>

// Answers the dialogs of the window programs in a test, while it lives: each dialog takes the next
// queued answer, or, when none is queued, the answer of a user who declines (Cancel, else No, else the
// box's only way out; no file; no password). Every dialog asked is recorded.
class ScriptedDialogs
{
public:
    ScriptedDialogs();
    ~ScriptedDialogs();
    ScriptedDialogs(const ScriptedDialogs &) = delete;
    ScriptedDialogs &operator=(const ScriptedDialogs &) = delete;

    void answerNext(QMessageBox::StandardButton button);
    void answerNextText(const QString &text); // a file, a folder or a password, confirmed
    void answerNextFile(const QString &path, const QString &filter); // a file with the filter chosen
    // The next popup menu chooses its entry of that text (none when it has no such entry); a menu
    // without a queued choice chooses none.
    void chooseNextMenuEntry(const QString &text);
    // The entries of every popup menu shown, separators as empty texts.
    QList<QStringList> menus() const { return shownMenus; }
    // Runs while each later dialog is up, as the user's screen goes on repainting behind a box.
    void whileShown(std::function<void(const Dialogs::Request &)> action)
    {
        duringDialog = std::move(action);
    }
    // Runs with each later popup menu before its entry is chosen (to picture it, say).
    void whileMenuShown(std::function<void(QMenu *)> action) { duringMenu = std::move(action); }

    QList<Dialogs::Request> asked() const { return requests; }
    int count() const { return int(requests.size()); }
    // The dialogs asked whose title is the text.
    int countTitled(const QString &title) const;
    void clear() { requests.clear(); }

private:
    Dialogs::Answer answer(const Dialogs::Request &request);

    QAction *chooseEntry(QMenu *menu);

    std::function<void(const Dialogs::Request &)> duringDialog;
    std::function<void(QMenu *)> duringMenu;
    QList<Dialogs::Answer> queued;
    QStringList queuedEntries;
    QList<QStringList> shownMenus;
    QList<Dialogs::Request> requests;
};
