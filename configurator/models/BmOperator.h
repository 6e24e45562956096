#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QtGlobal>

struct OperatorsFile;

// The server's operators on the operator page, one row per operator ordered by name (equal names: the
// higher number first), four editable columns: name, priority, password and access level. The model
// owns nothing: it shows and edits the operator maps and level names of the main window.
//
// An edit is stored at once, the rows are taken again (an edited name moves to its place) and
// signalDataChanget() tells the window; an edit that would store a wrong value (an empty password, a
// priority outside 0-255) is refused and the cell keeps its value.
class BmOperator : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column
    {
        NameColumn,
        PriorityColumn,
        PasswordColumn,
        LevelColumn,
        ColumnCount
    };

    explicit BmOperator(QObject *parent = nullptr);

    // The window's operator tables; they outlive the model. Only the operator maps and the level names
    // are read.
    void setTables(OperatorsFile *tables);

    // The operator of a row; 0 beyond the rows.
    quint8 operatorAt(int row) const { return rows.value(row, 0); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

signals:
    void signalDataChanget();

public slots:
    // Takes the rows again from the operator names.
    void update();

private:
    QList<quint8> sortedRows() const;

    QList<quint8> rows;
    OperatorsFile *tables = nullptr;
};
