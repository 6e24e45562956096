/*
 * Keeps pieces in a list ordered by due time, with a single-shot timer set for the first; adding a
 * piece and the timeout both run the same delivery step.
 */
#include "SimDeliveryQueue.h"

#include <algorithm>

SimDeliveryQueue::SimDeliveryQueue(QObject *parent) : QObject(parent)
{
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &SimDeliveryQueue::deliverDue);
    clock.start();
}

void SimDeliveryQueue::add(const QByteArray &bytes, qint64 delayMs, int tag)
{
    if (bytes.isEmpty())
        return;
    Piece piece;
    piece.dueMs = clock.elapsed() + delayMs;
    // With the last piece due at 500, one added at 100 without delay is also due at 500, so due
    // times never fall along the list.
    if (!pieces.isEmpty())
        piece.dueMs = std::max(piece.dueMs, pieces.last().dueMs);
    piece.bytes = bytes;
    piece.tag = tag;
    pieces.append(piece);
    deliverDue();
}

void SimDeliveryQueue::clear()
{
    timer.stop();
    pieces.clear();
}

void SimDeliveryQueue::deliverDue()
{
    const qint64 now = clock.elapsed();
    QList<Piece> due;
    while (!pieces.isEmpty() && pieces.first().dueMs <= now)
        due.append(pieces.takeFirst());
    if (!pieces.isEmpty())
        timer.start(int(pieces.first().dueMs - now));
    if (!due.isEmpty() && deliver)
        deliver(due);
}
