#include "ConsoleCopies.h"

#include <QThread>

#include <algorithm>

ConsoleCopies::ConsoleCopies(QThread *home) : home(home) {}

void ConsoleCopies::enter(quint16 key, VadazPKU *console)
{
    QWriteLocker locked(&lock);
    consoles.insert(key, console);
}

void ConsoleCopies::remove(quint16 key)
{
    QWriteLocker locked(&lock);
    consoles.remove(key);
}

void ConsoleCopies::clear()
{
    QWriteLocker locked(&lock);
    consoles.clear();
}

bool ConsoleCopies::with(quint16 key, const std::function<void(VadazPKU &)> &work) const
{
    // Work on the home thread may reach the registry, which takes consoles out under the write lock: it
    // holds none (a console taken out there goes later, with deleteLater).
    const bool away = QThread::currentThread() != home;
    if (away)
        lock.lockForRead();
    VadazPKU *console = consoles.value(key);
    if (console)
        work(*console);
    if (away)
        lock.unlock();
    return console != nullptr;
}

QList<quint8> ConsoleCopies::numbersOf(quint8 server) const
{
    QReadLocker locked(&lock);
    QList<quint8> numbers;
    for (auto it = consoles.cbegin(); it != consoles.cend(); ++it) {
        if (quint8(it.key() >> 8) == server)
            numbers.append(quint8(it.key()));
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}
