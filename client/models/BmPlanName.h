#pragma once

#include <QAbstractTableModel>
#include <QMap>
#include <QString>
#include <QtGlobal>

// The list of plans: one row per plan shown, "<name> (<state>)" with its summary state (the most urgent
// state on the plan), the row tinted by that state's colour byte: background from the low nibble,
// text from the high nibble. The plan tabs append, rename and remove rows; each plan
// scene reports its summary. Rows stay compact: removing a row moves the rows after it up.
class BmPlanName : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit BmPlanName(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // A new last row for the plan; a plan already listed keeps its row.
    void appendPlan(const QString &uid, const QString &name);
    void renamePlan(const QString &uid, const QString &name);
    void removePlan(const QString &uid);
    // No rows, before the plans of a client start.
    void clear();

    quint16 count() const { return rows; }
    // -1 when the plan is not listed.
    int rowOf(const QString &uid) const { return uidRows.value(uid, -1); }
    QString nameAt(quint16 row) const { return names.value(row); }
    quint8 stateAt(quint16 row) const { return states.value(row, 0); }
    const QMap<QString, qint16> &planRows() const { return uidRows; }
    // The plan of a row, by walking the plans in uid order; empty when no plan has that row.
    QString uidAt(int row) const;

public slots:
    void slotUpdateSceneState(QString uid, uchar state);

private:
    quint16 rows = 0;
    QMap<QString, qint16> uidRows;
    QMap<quint16, QString> names;
    QMap<quint16, quint8> states;
};
