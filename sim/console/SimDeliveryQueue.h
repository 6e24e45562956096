#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include <functional>

// What a simulator has to say, each piece at its time and in order: nothing overtakes a piece that is
// still to come. The pieces that are due are handed to the deliver function together.
class SimDeliveryQueue : public QObject
{
    Q_OBJECT
public:
    struct Piece
    {
        qint64 dueMs = 0;
        QByteArray bytes;
        int tag = 0; // the caller's (the answering console, the bytes to count)
    };

    explicit SimDeliveryQueue(QObject *parent = nullptr);

    // Called with the pieces due, in order.
    std::function<void(const QList<Piece> &)> deliver;

    // Delivers at once when nothing is waiting and the delay is 0.
    void add(const QByteArray &bytes, qint64 delayMs, int tag = 0);
    void clear();

private:
    void deliverDue();

    QList<Piece> pieces;
    QTimer timer;
    QElapsedTimer clock;
};
