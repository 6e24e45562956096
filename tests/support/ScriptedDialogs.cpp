#include "ScriptedDialogs.h"

#include <algorithm>

ScriptedDialogs::ScriptedDialogs()
{
    Dialogs::setAnswerer([this](const Dialogs::Request &request) { return answer(request); });
}

ScriptedDialogs::~ScriptedDialogs()
{
    Dialogs::setAnswerer(Dialogs::Answerer());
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
    if (!queued.isEmpty())
        return queued.takeFirst();
    Dialogs::Answer declined;
    declined.button = Dialogs::decliningButton(request.buttons);
    return declined;
}
