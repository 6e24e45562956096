#pragma once

#include "JournalTableModel.h"

#include <QPointer>

class VadazIEvents;
class VadazSEvents;

// The event journal table: row r is record r of the journal the gatherer follows (the merged index of
// every console, or one console's journal). Nothing is copied: every cell is read from the journal when
// a view asks (and kept while it is shown, JournalTableModel); the model keeps its row and column counts
// and its display options.
//
// Columns: "Дата", "Время", "Событие", "Раздел", "Зона", "Описание", "ПК/ПКУ", "Прибор", "Хозорган",
// and with the storing time shown "Дата2", "Время2". Colour modes: 0 none; 1 every cell in its group's
// colours, with the fixed colours of the console's own alarms; 2 the first cell of every row and the
// whole row of alarms; 3 and 4 as 1 and 2 without the fixed colours.
class bmEvents : public JournalTableModel
{
    Q_OBJECT
public:
    static constexpr int baseColumns = 9;
    static constexpr int allColumns = 11;

    explicit bmEvents(VadazSEvents *gatherer, QObject *parent = nullptr);
    ~bmEvents() override;

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    VadazSEvents *gatherer() const;
    quint8 colorMode() const { return mode; }
    bool showDescription() const { return description; }
    bool showStoredTime() const { return columns == allColumns; }

    // The cells repaint in the new colours; the rows stay, so filters in front of the model keep theirs.
    void setColorMode(quint8 colorMode);
    // The console's description after "<server>/<console>" in the "ПК/ПКУ" column.
    void setShowDescription(bool show);
    // The storing date and time as two more columns.
    void setShowStoredTime(bool show);

public slots:
    // Records were added to the journal of console key (JournalTableModel::followCount).
    void slotUpdateEvents(ushort key);

protected:
    QVariant readCell(int row, int column, int role) const override;

private:
    VadazIEvents *journal() const;
    QVariant colour(int row, int column, int role) const;

    QPointer<VadazSEvents> events;
    int columns = baseColumns;
    quint8 mode = 0;
    bool description = false;
};

// The "ПК/ПКУ" cell of an event or alarm row: "<server>/<console>", then " (<description>)" when asked.
QString consoleCellText(quint16 key, bool withDescription, const QString &description);
