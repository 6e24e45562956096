#pragma once

#include "ReadingTable.h"

#include <QList>
#include <QString>

// The log of one zone's readings on the measurement window, one row per reading in arrival order:
// time, zone, code and value texts. It keeps the newest `maxRows` readings, so that a log left running
// (also while the window is hidden) does not grow without end: the oldest row goes as a new one comes.
class bmADCT : public ReadingTable
{
    Q_OBJECT
public:
    static constexpr int maxRows = 10000;

    explicit bmADCT(QObject *parent = nullptr);
    ~bmADCT() override;

    void append(const QString &time, const QString &zone, const QString &code, const QString &value);
    void clear();

protected:
    QString cellText(int row, int column) const override;

private:
    QList<QString> times;
    QList<QString> zones;
    QList<QString> codes;
    QList<QString> values;
};
