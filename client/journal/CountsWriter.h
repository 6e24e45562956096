#pragma once

#include <QMap>
#include <QString>

#include <memory>

// Writes the counts file of a merged index ("merged counts", a data file of type 133) off the window
// thread. A save waits for the disk (the new file is synced before it replaces the old one), which on
// the window thread held back the next repaint of the tables, an alarm's row included, for as long.
//
// The saves of one file go out one at a time and in the order handed over; a save handed over while
// another runs replaces one still waiting. save() writes at once, after the one running (if any) and
// instead of one waiting, so nothing handed over earlier lands after it. Used from one thread.
class CountsWriter
{
public:
    explicit CountsWriter(QString path = QString());
    ~CountsWriter();
    CountsWriter(const CountsWriter &) = delete;
    CountsWriter &operator=(const CountsWriter &) = delete;

    void setPath(const QString &path);
    // Hands the counts to the writer's thread.
    void post(const QMap<quint16, qint32> &counts);
    // Writes the counts now; false when the file could not be written.
    bool save(const QMap<quint16, qint32> &counts);
    // Returns once every save handed over is written.
    void wait();

private:
    struct State;
    std::shared_ptr<State> state;
};
