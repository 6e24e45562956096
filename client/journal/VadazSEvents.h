#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

class VadazCEvents;
class VadazCPKU;
class VadazIEvents;

// The journal an event view follows: the merged index of all consoles, or one console's own event
// journal. It relays its source's change signal as its own, keeps the list of registered consoles the
// view offers, and switches the source when the operator picks a console.
class VadazSEvents : public QObject
{
    Q_OBJECT
public:
    explicit VadazSEvents(QObject *parent = nullptr);
    ~VadazSEvents() override;

    // Once only: follows the merged index and the registry's set of consoles.
    void attach(VadazCEvents *index, VadazCPKU *registry);

    // The journal the views read; null when the chosen console's journal is not in the index.
    VadazIEvents *source() const { return current; }
    // The registered console keys, ascending, and the chosen one (0: all consoles).
    const QList<quint16> &keys() const { return consoleKeys; }
    quint16 currentKey() const { return chosenKey; }
    // The registry whose consoles it lists; null before attach and once the registry is gone.
    VadazCPKU *consoleRegistry() const;
    // The console of row r of the source (the merged index's console of the row, else the chosen one)
    // and the description of its configuration; 0 and empty for a row the index does not hold.
    quint16 consoleKeyAt(int row) const;
    QString descriptionAt(int row) const;

    // Position 0: every console (the merged index); position p: the console at p - 1 of keys().
    void selectConsole(int position);

signals:
    void signalUpdateCPKU();
    void signalUpdateEvents(ushort key);

public slots:
    // The registry's consoles changed: back to every console, with the new list.
    void slotUpdateCPKU();

private:
    void follow(VadazIEvents *journal);

    QPointer<VadazCEvents> index;
    QPointer<VadazCPKU> registry;
    VadazIEvents *current = nullptr;
    QMetaObject::Connection relay;
    QList<quint16> consoleKeys;
    quint16 chosenKey = 0;
};
