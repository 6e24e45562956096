#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QMap>
#include <QString>
#include <QtGlobal>

struct WorkstationFile;

// The operator workstations of the workstation page, one row per named workstation in ascending
// number, seven editable columns: name, identification, address, ARMID, password, consoles and event
// relay group. The model owns nothing: it shows and edits the main window's workstation tables and
// reads the console descriptions the window keeps.
//
// An edit is stored at once and announced with signalDataChanget() (the window then offers to save);
// an edit that would store a wrong value (an empty password, a console number outside 1-255) is refused
// and the cell keeps its value.
class BmARM : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column
    {
        NameColumn,
        IdentColumn,
        AddressColumn,
        ArmidColumn,
        PasswordColumn,
        ConsolesColumn,
        GroupColumn,
        ColumnCount
    };

    explicit BmARM(QObject *parent = nullptr);

    // The window's tables and console descriptions; both outlive the model.
    void setTables(WorkstationFile *tables, const QMap<quint8, QString> *consoleNames);

    // The workstation of a row; 0 beyond the rows.
    quint8 workstationAt(int row) const { return rows.value(row, 0); }

    // The identification flags the tick list's numbers give: 1 "[1] по IP" and 2 "[2] по ARMID".
    static quint8 identFromTicks(const QString &ticked);
    // The text of identification flags ("" for flags & 3 == 1).
    static QString identText(quint8 flags);
    // The tick list's numbers of identification flags, as identFromTicks reads them back.
    static QString identTicks(quint8 flags);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

signals:
    void signalDataChanget();

public slots:
    // Takes the rows again from the workstation names (after a load, an addition or a deletion).
    void update();

private:
    QString groupName(quint8 workstation) const;
    bool storeConsoles(quint8 workstation, const QString &ticked);

    QList<quint8> rows;
    WorkstationFile *tables = nullptr;
    const QMap<quint8, QString> *consoleNames = nullptr;
};
