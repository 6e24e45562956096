#pragma once

#include "VadazEvents.h"

#include <QByteArray>
#include <QList>

#include <atomic>

// The operator client's copy of a console's event journal: the server's journal format, whose records
// arrive in journal blocks as 18-byte images (the record and its user number, "ePaswd.bin"), plus
// "eInfo.bin": record 0 holds the console's event counter as the server last reported it with a block,
// record 1 the number of records the copy held with it. The counter runs ahead of the record count where
// the workstation may not see every event.
//
// The server goes on from the counter and numbers what it sends from the copy's record count, so the two
// must go together. They are written in one write, after the records of a block: a kill (or power loss)
// in between leaves records the counter does not cover, which the next open cuts off and the next fetch
// brings again; a counter that covers records the copy does not hold empties the copy, which is then
// fetched whole. A file of an earlier version holds the counter alone: it is taken with the records held
// when it may cover them (never more records than the counter passed), otherwise the copy is emptied.
//
// News: what the copy holds at its open came before, and every event stored after it is news, but for a
// copy emptied (the server's journal is another one) and filled again with the events the server held
// already: those up to the server's event counter that the copy heard first after the emptying are not.
// That counter is record 2 of "eInfo.bin" (all bits set while it is awaited), so that it holds through a
// restart before the copy is filled.
class VadazLocalEvents : public VadazEvents
{
    Q_OBJECT
public:
    explicit VadazLocalEvents(QObject *parent = nullptr);
    ~VadazLocalEvents() override;

    // The journal's open, then "eInfo.bin" beside its columns, with the copy mended as above. Every
    // record came with its user number, so a user column shorter than the records was cut: the copy is
    // emptied then, and fetched whole again.
    QString open(VadazData *config, bool alarms, quint16 id) override;

    // The server's event counter the journal has caught up with; 0 for a new or cleared journal.
    quint32 counter();
    // The counter the server reached with the records held now.
    bool setCounter(quint32 counter);
    // Stores a journal block: its records from index first on (the records held), then the counter the
    // server reached with them, and announces the change. A block that could not be stored whole is cut
    // off again, the counter left as it was, so that the next fetch asks for it again; false then.
    bool storeBlock(int first, const QList<QByteArray> &images, quint32 counter);
    // Empties the records, and the counter with them.
    void clear() override;
    // The server's event counter, as a count it sent says: the first after an emptying tells which
    // events the server held already.
    void noteServerCount(quint32 events);
    // Whether record i is news: stored since the open, and not one the server held when the copy was
    // emptied. From any thread.
    bool isNews(int i) const { return i >= oldBelow.load(); }

private:
    bool writeCounter(quint32 counter, quint32 records);
    void mendCounter();
    void checkUserColumn();

    void setOldCounter(quint32 value);

    FileBase<quint32> info;
    // The records the stored counter covers.
    quint32 covered = 0;
    // Records below this one are no news.
    std::atomic<int> oldBelow{0};
    // The server's counter when the copy was emptied (awaitedCounter while it is awaited): the events it
    // scanned below it are the server's old ones. 0 when the copy was not emptied.
    quint32 oldCounter = 0;
};
