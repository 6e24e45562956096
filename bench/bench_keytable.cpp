// The key table of the access-key programmer at scale: 50,000 keys over 8 controllers. Measured: the
// model's reset (rows rebuilt from the holders and every controller's key store, the sorting proxy
// following), the proxy's sorts by personnel number and by key code, and one page of cells (40 rows,
// every column, display and background roles) as a view paints it. Beside each figure the ceiling:
// the same texts (and colours) held ready in a QStandardItemModel behind a plain QSortFilterProxyModel.
// Goal: reset plus sort under 1 s, a page under 10 ms.

#include "BmKEY.h"
#include "BmKeyProxy.h"
#include "DataKeys.h"
#include "KeyCode.h"
#include "SkdMessage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int keyCount = 50000;
constexpr int controllers = 8;
constexpr int pageRows = 40;

QByteArray code(int n)
{
    return keyCodeFromInput(QStringLiteral("%1").arg(n, 10, 10, QLatin1Char('0')), true);
}

double milliseconds(const std::function<void()> &work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return double(clock.nsecsElapsed()) / 1e6;
}

// One page from the middle of the table, every column, the two roles a view asks for.
int readPage(const QAbstractItemModel &model)
{
    int filled = 0;
    const int first = model.rowCount() / 2;
    for (int row = first; row < first + pageRows; ++row) {
        for (int column = 0; column < model.columnCount(); ++column) {
            const QModelIndex index = model.index(row, column);
            filled += index.data(Qt::DisplayRole).toString().isEmpty() ? 0 : 1;
            filled += index.data(Qt::BackgroundRole).isValid() ? 1 : 0;
        }
    }
    return filled;
}

void report(const char *what, double ms, double ceilingMs)
{
    std::printf("%-34s %9.1f ms   ceiling %9.1f ms   ratio %5.2f\n", what, ms, ceilingMs,
                ceilingMs > 0 ? ms / ceilingMs : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);

    // Each key is held by three controllers and wanted by three (one of them changed), 4 in 5 keys have
    // a personnel number, every seventh key has a period.
    std::vector<std::unique_ptr<DataKeys>> owned;
    QMap<quint8, DataKeys *> stores;
    QMap<quint8, QString> descriptions;
    std::vector<SkdMessage::DeviceKeyList> held(controllers);
    for (int c = 0; c < controllers; ++c) {
        owned.push_back(std::make_unique<DataKeys>(quint8(c + 1)));
        stores.insert(quint8(c + 1), owned.back().get());
        descriptions.insert(quint8(c + 1), QStringLiteral("Контроллер %1").arg(c + 1));
    }
    BmKEY keys;
    QList<QByteArray> codes;
    codes.reserve(keyCount);
    for (int n = 0; n < keyCount; ++n) {
        const QByteArray text = code(n + 1);
        codes << text;
        keys.holderNames.insert(text, QStringLiteral("Сотрудник %1").arg(n + 1));
        if (n % 5 != 0)
            keys.personnelNumbers.insert(text, QString::number((n * 7919) % 100000));
        const QDate start = n % 7 == 0 ? QDate(2024, 1, 1) : QDate();
        const QDate end = n % 7 == 0 ? QDate(2030, 12, 31) : QDate();
        for (int i = 0; i < 3; ++i) {
            SkdMessage::DeviceKeyList &list = held[size_t((n + i) % controllers)];
            list.codes << keyCodeBytes(text);
            list.types << quint8(i == 2 ? 0x20 : 0x00);
            list.levels << quint8(n % 3);
            list.startDates << start;
            list.endDates << end;
            DataKeys *wanted = stores.value(quint8((n + i + 1) % controllers + 1));
            wanted->setKey(text, quint8(n % 3), 0, false, start.isValid(), start, end);
        }
    }
    for (int c = 0; c < controllers; ++c)
        owned[size_t(c)]->loadDevice(held[size_t(c)].encode());
    keys.setControllerAddresses(stores.keys());
    keys.levelTitles = {{0, QStringLiteral("+/+")}, {1, QStringLiteral("+/-")}, {2, QStringLiteral("-/+")}};

    BmKeyProxy proxy;
    proxy.setKeyModel(&keys);
    keys.setSources(&stores, &descriptions);

    const double reset = milliseconds([&] { keys.update(); });
    const double byKey = milliseconds([&] { proxy.sort(BmKEY::KeyColumn); });
    const double byNumber = milliseconds([&] { proxy.sort(BmKEY::PersonnelColumn); });
    int filled = 0;
    const double page = milliseconds([&] { filled = readPage(proxy); });

    // The ceiling: every text and colour computed beforehand into standard items (its reset is
    // filling them in).
    QList<QList<QStandardItem *>> rows;
    for (int row = 0; row < keys.rowCount(); ++row) {
        QList<QStandardItem *> items;
        for (int column = 0; column < keys.columnCount(); ++column) {
            const QModelIndex index = keys.index(row, column);
            auto *item = new QStandardItem(index.data().toString());
            const QVariant background = index.data(Qt::BackgroundRole);
            if (background.isValid())
                item->setBackground(background.value<QBrush>());
            items << item;
        }
        rows << items;
    }
    QStandardItemModel standard;
    QSortFilterProxyModel plain;
    plain.setSourceModel(&standard);
    const double plainReset = milliseconds([&] {
        for (const QList<QStandardItem *> &items : std::as_const(rows))
            standard.appendRow(items);
    });
    const double plainByKey = milliseconds([&] { plain.sort(BmKEY::KeyColumn); });
    const double plainByNumber = milliseconds([&] { plain.sort(BmKEY::PersonnelColumn); });
    const double plainPage = milliseconds([&] { readPage(plain); });

    std::printf("%d keys, %d controllers, %d rows x %d columns; page of %d rows (%d cells filled)\n", keyCount,
                controllers, keys.rowCount(), keys.columnCount(), pageRows, filled);
    report("reset", reset, plainReset);
    report("sort by key", byKey, plainByKey);
    report("sort by personnel number", byNumber, plainByNumber);
    report("page, display and background", page, plainPage);
    std::printf("goal: reset plus sort %.1f ms (under 1000), page %.2f ms (under 10)\n", reset + byNumber, page);
    return reset + byNumber < 1000 && page < 10 ? 0 : 1;
}
