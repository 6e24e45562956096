/*
 * Keeps at most one pool task writing, with one slot for the next map. post() fills the slot and
 * starts a task if none runs; the task empties it until nothing waits. The mutex guards slot, path
 * and running flag, but is free during disk writes. With A being written, posting B then C writes
 * A, then C.
 */
#include "CountsWriter.h"

#include "BinData.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThreadPool>
#include <QWaitCondition>

#include <optional>

struct CountsWriter::State
{
    QMutex mutex;
    QWaitCondition idle;
    QString path;
    std::optional<QMap<quint16, qint32>> waiting;
    bool running = false;

    // The writer's turn on a pool thread: every save handed over until none waits.
    static void run(const std::shared_ptr<State> &s)
    {
        QMutexLocker lock(&s->mutex);
        while (s->waiting) {
            const QMap<quint16, qint32> counts = std::move(*s->waiting);
            // A moved-from optional still holds a value, so without this reset the loop would
            // never end.
            s->waiting.reset();
            const QString path = s->path;
            lock.unlock();
            write(path, counts);
            lock.relock();
        }
        // Cleared under the lock that found the slot empty: a post() comes either before that
        // check or after this, and then starts a new task.
        s->running = false;
        s->idle.wakeAll();
    }

    static bool write(const QString &path, const QMap<quint16, qint32> &counts)
    {
        return bindata::saveValue(path, bindata::JournalIndexFile, counts);
    }
};

CountsWriter::CountsWriter(QString path) : state(std::make_shared<State>())
{
    state->path = std::move(path);
}

CountsWriter::~CountsWriter()
{
    wait();
}

void CountsWriter::setPath(const QString &path)
{
    // Counts already posted still go to the old path.
    wait();
    QMutexLocker lock(&state->mutex);
    state->path = path;
}

void CountsWriter::post(const QMap<quint16, qint32> &counts)
{
    QMutexLocker lock(&state->mutex);
    state->waiting = counts;
    if (state->running)
        return;
    state->running = true;
    // The task's own reference keeps the mutex alive while run() unlocks it, even if the
    // destructor has already returned.
    QThreadPool::globalInstance()->start([s = state] { State::run(s); });
}

bool CountsWriter::save(const QMap<quint16, qint32> &counts)
{
    QString path;
    {
        QMutexLocker lock(&state->mutex);
        state->waiting.reset();
        while (state->running)
            state->idle.wait(&state->mutex);
        path = state->path;
    }
    return State::write(path, counts);
}

void CountsWriter::wait()
{
    QMutexLocker lock(&state->mutex);
    while (state->running)
        state->idle.wait(&state->mutex);
}
