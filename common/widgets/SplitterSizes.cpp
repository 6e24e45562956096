#include "SplitterSizes.h"

#include <QEvent>
#include <QSettings>
#include <QSplitter>

SplitterSizes::SplitterSizes(QObject *parent) : QObject(parent) {}

void SplitterSizes::restore(const QSettings &settings, const Keyed &splitters)
{
    for (const auto &entry : splitters) {
        entry.second->restoreState(settings.value(entry.first).toByteArray());
        if (entry.second->isVisible())
            shown.insert(entry.second);
        else
            entry.second->installEventFilter(this);
    }
}

void SplitterSizes::save(QSettings &settings, const Keyed &splitters) const
{
    for (const auto &entry : splitters) {
        if (!wasShown(entry.second))
            continue;
        // A splitter whose handle was never moved keeps in its state the sizes its panes asked for,
        // not those shown, and restoring them lays the panes out anew: store what is on screen.
        entry.second->setSizes(entry.second->sizes());
        settings.setValue(entry.first, entry.second->saveState());
    }
}

bool SplitterSizes::wasShown(const QSplitter *splitter) const
{
    return shown.contains(splitter);
}

bool SplitterSizes::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show) {
        shown.insert(watched);
        watched->removeEventFilter(this);
    }
    return false;
}
