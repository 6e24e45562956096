#pragma once

#include "ReadingTable.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QtGlobal>

// One row per zone of a chosen set on the measurement window, with the latest reading of each: time,
// zone, code and value texts. The rows change only with clear; a reading for a zone without a row is
// dropped.
class bmADCD : public ReadingTable
{
    Q_OBJECT
public:
    explicit bmADCD(QObject *parent = nullptr);
    ~bmADCD() override;

    // The rows become the zones (device << 8 | zone) of the map, ascending, each with its zone text;
    // the readings are forgotten.
    void clear(const QMap<quint16, QString> &rows);
    // The zone's latest reading; ignored for a zone without a row.
    void updateRow(quint16 zone, const QString &time, const QString &code, const QString &value);

protected:
    QString cellText(int row, int column) const override;

private:
    QList<quint16> zoneKeys;
    QMap<quint16, QString> times;
    QMap<quint16, QString> zoneTexts;
    QMap<quint16, QString> codes;
    QMap<quint16, QString> values;
};
