#include "HeaderWidths.h"

#include <QHeaderView>
#include <QSettings>

namespace HeaderWidths {

namespace {
const QString widthKey = QStringLiteral("width");
} // namespace

void restore(QSettings &settings, const QString &array, QHeaderView *header, int count,
             const QList<int> &defaults, int fallback)
{
    const int stored = settings.beginReadArray(array);
    for (int column = 0; column < count; ++column) {
        int width = 0;
        if (column < stored) {
            settings.setArrayIndex(column);
            width = settings.value(widthKey, 0).toInt();
        }
        if (width <= 0)
            width = column < defaults.size() ? defaults.at(column) : fallback;
        header->resizeSection(column, width);
    }
    settings.endArray();
}

void save(QSettings &settings, const QString &array, const QHeaderView *header, int count)
{
    settings.beginWriteArray(array, count);
    for (int column = 0; column < count; ++column) {
        settings.setArrayIndex(column);
        settings.setValue(widthKey, header->sectionSize(column));
    }
    settings.endArray();
}

} // namespace HeaderWidths
