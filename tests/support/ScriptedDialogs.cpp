/*
 * Serves dialogs and popup menus from queues a test fills in advance. The constructor gives
 * Dialogs two callbacks into this object and the destructor replaces them with empty ones, so the
 * queues are consulted only during its lifetime. Each request or menu is first recorded, then
 * shown to the test's hook, and only then matched with the oldest queued entry.
 */
#include "ScriptedDialogs.h"

#include <QAction>
#include <QMenu>

#include <algorithm>

ScriptedDialogs::ScriptedDialogs()
{
    Dialogs::setAnswerer([this](const Dialogs::Request &request) { return answer(request); });
    Dialogs::setMenuAnswerer([this](QMenu *menu) { return chooseEntry(menu); });
}

ScriptedDialogs::~ScriptedDialogs()
{
    Dialogs::setAnswerer(Dialogs::Answerer());
    Dialogs::setMenuAnswerer(Dialogs::MenuAnswerer());
}

void ScriptedDialogs::chooseNextMenuEntry(const QString &text)
{
    queuedEntries.append(text);
}

QAction *ScriptedDialogs::chooseEntry(QMenu *menu)
{
    QStringList entries;
    const QList<QAction *> actions = menu->actions();
    for (const QAction *action : actions)
        entries << (action->isSeparator() ? QString() : action->text());
    shownMenus.append(entries);
    if (duringMenu)
        duringMenu(menu);
    if (queuedEntries.isEmpty())
        return nullptr;
    // The choice is used up even when no entry matches, so it cannot slip through to a later menu.
    // Texts are compared whole, mnemonic ampersands included.
    const QString wanted = queuedEntries.takeFirst();
    for (QAction *action : actions) {
        if (!action->isSeparator() && action->text() == wanted)
            return action;
    }
    return nullptr;
}

void ScriptedDialogs::answerNext(QMessageBox::StandardButton button)
{
    Dialogs::Answer next;
    next.button = button;
    next.accepted = true;
    queued.append(next);
}

void ScriptedDialogs::answerNextText(const QString &text)
{
    Dialogs::Answer next;
    next.text = text;
    next.accepted = true;
    queued.append(next);
}

void ScriptedDialogs::answerNextFile(const QString &path, const QString &filter)
{
    Dialogs::Answer next;
    next.text = path;
    next.selectedFilter = filter;
    next.accepted = true;
    queued.append(next);
}

int ScriptedDialogs::countTitled(const QString &title) const
{
    return int(std::count_if(requests.cbegin(), requests.cend(),
                             [&title](const Dialogs::Request &request) { return request.title == title; }));
}

Dialogs::Answer ScriptedDialogs::answer(const Dialogs::Request &request)
{
    requests.append(request);
    if (duringDialog)
        duringDialog(request);
    // The queue is read after the hook, so an answer queued inside the hook can serve this same
    // dialog: with an empty queue, answerNext(Yes) there makes this box return Yes.
    if (!queued.isEmpty())
        return queued.takeFirst();
    Dialogs::Answer declined;
    declined.button = Dialogs::decliningButton(request.buttons);
    return declined;
}
