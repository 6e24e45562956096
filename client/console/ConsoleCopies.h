#pragma once

#include <QHash>
#include <QList>
#include <QReadWriteLock>
#include <QtGlobal>

#include <functional>

class QThread;
class VadazPKU;

// The consoles whose local copies (journals, name tables, measurement histories) the server links keep,
// for links that work in threads of their own: the registry enters each console it makes and takes it
// out before it deletes it, and a link works on a console's copies only while it is entered and only on
// those copies (the journals are made for writers and readers on several threads). Taking a console out
// waits for a link that works on it at that moment; the registry's own thread, the only one that takes
// consoles out, needs no lock to look.
class ConsoleCopies
{
public:
    explicit ConsoleCopies(QThread *home);
    ConsoleCopies(const ConsoleCopies &) = delete;
    ConsoleCopies &operator=(const ConsoleCopies &) = delete;

    // On the registry's thread.
    void enter(quint16 key, VadazPKU *console);
    void remove(quint16 key);
    void clear();

    // Runs work with the console of key while it cannot go; false, with nothing run, when it is not
    // entered. From any thread.
    bool with(quint16 key, const std::function<void(VadazPKU &)> &work) const;
    // The numbers of the server's consoles entered now, ascending. From any thread.
    QList<quint8> numbersOf(quint8 server) const;

private:
    QThread *home;
    mutable QReadWriteLock lock;
    QHash<quint16, VadazPKU *> consoles;
};
