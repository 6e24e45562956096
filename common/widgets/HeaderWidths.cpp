/*
 * Moves column widths between a header and a settings array. restore reads what saveWidths wrote,
 * and save collects the header's current widths and hands them to saveWidths.
 */
#include "HeaderWidths.h"

#include <QHeaderView>
#include <QSettings>

namespace HeaderWidths {

namespace {
const QString widthKey = QStringLiteral("width");
} // namespace

QList<bool> restore(QSettings &settings, const QString &array, QHeaderView *header, int count,
                    const QList<int> &defaults, int fallback)
{
    QList<bool> defaulted;
    const int stored = settings.beginReadArray(array);
    for (int column = 0; column < count; ++column) {
        int width = 0;
        if (column < stored) {
            settings.setArrayIndex(column);
            width = settings.value(widthKey, 0).toInt();
        }
        // Negative widths and text that is no number count as missing too. With stored widths 120
        // and 0, defaults 50 and 60, fallback 80 and count 3, the sections get 120, 60 and 80, and
        // the result is false, true, true.
        defaulted.append(width <= 0);
        if (width <= 0)
            width = column < defaults.size() ? defaults.at(column) : fallback;
        header->resizeSection(column, width);
    }
    settings.endArray();
    return defaulted;
}

void save(QSettings &settings, const QString &array, const QHeaderView *header, int count)
{
    QList<int> widths;
    // A hidden section reports size 0, so it takes its default at the next restore.
    for (int column = 0; column < count; ++column)
        widths.append(header->sectionSize(column));
    saveWidths(settings, array, widths);
}

void saveWidths(QSettings &settings, const QString &array, const QList<int> &widths)
{
    settings.beginWriteArray(array, int(widths.size()));
    for (int column = 0; column < widths.size(); ++column) {
        settings.setArrayIndex(column);
        settings.setValue(widthKey, widths.at(column));
    }
    settings.endArray();
}

} // namespace HeaderWidths
