#include "EventExport.h"

#include "CsvFields.h"
#include "PackedDateTime.h"
#include "VadazEvents.h"
#include "VadazIEvents.h"

#include <QFileInfo>
#include <QHash>
#include <QIODevice>
#include <QItemSelectionModel>
#include <QTextCodec>

#include <algorithm>
#include <memory>
#include <vector>

namespace EventExport {

namespace {

// Rows located and read at once: a block's records come from each console journal column by column.
constexpr int blockRows = 4096;
// Characters gathered before each encode and write.
constexpr qsizetype blockChars = 1 << 20;
// Entries a journal's text table keeps before it starts again.
constexpr qsizetype tableLimit = 1 << 16;

// The texts that follow from a record's fields alone.
struct RecordTexts
{
    QString event;
    QString part;
    QString zone;
    QString description;
    QString address;
};

// One console journal's texts for the length of one export, by the record fields they follow from: a
// long journal repeats few combinations of event, address and partition, and few holders. Quoted for
// CSV when asked.
class JournalTexts
{
public:
    JournalTexts(VadazEvents *journal, bool quoted) : journal(journal), quoted(quoted) {}

    const RecordTexts &of(const EventRecord &r)
    {
        const EventData &e = r.data;
        const quint64 key = quint64(e.flags) | quint64(e.event) << 8 | quint64(e.device) << 16 |
                            quint64(e.unit) << 24 | quint64(e.other1) << 32 | quint64(e.other2) << 48;
        auto it = texts.constFind(key);
        if (it != texts.cend())
            return it.value();
        if (texts.size() >= tableLimit)
            texts.clear();
        RecordTexts t;
        t.event = field(journal->eventTextOf(r));
        t.part = VadazEvent::partTextOf(r);
        t.zone = VadazEvents::zoneTextOf(r);
        t.description = field(journal->descriptionOf(r));
        t.address = field(VadazEvent::addressOf(r));
        return texts.insert(key, t).value();
    }

    const QString &user(const EventRecord &r, quint16 number)
    {
        const quint32 key = (r.data.flags & EventFlag::User) ? 0x10000u | number : 0u;
        auto it = users.constFind(key);
        if (it == users.cend())
            it = users.insert(key, field(journal->userTextOf(r, number)));
        return it.value();
    }

private:
    QString field(const QString &text) const { return quoted ? quoteCsvField(text) : text; }

    VadazEvents *journal;
    bool quoted;
    QHash<quint64, RecordTexts> texts;
    QHash<quint32, QString> users;
};

// One row as the walk hands it over: the texts of its journal (null for a row no journal holds, whose
// every text is empty), its record and its user number.
struct Row
{
    JournalTexts *texts = nullptr;
    EventRecord record;
    quint16 user = 0;
};

// Walks the rows in order, a block at a time: the block's rows located at once (the merged index reads
// its row files over the block's span), each console's records of the block read column by column,
// then take(row) for each row; take returns false to stop the walk, which then returns false.
template <typename Take> bool walkRows(VadazIEvents &journal, const QList<int> &rows, bool quoted, Take take)
{
    std::vector<std::unique_ptr<JournalTexts>> owned;
    QHash<VadazEvents *, JournalTexts *> textsOf;
    std::vector<VadazEvents *> journals(blockRows);
    std::vector<int> records(blockRows);
    std::vector<Row> block(blockRows);
    std::vector<int> order(blockRows);
    std::vector<int> indexes;
    std::vector<EventRecord> read;
    std::vector<quint16> users;
    for (qsizetype first = 0; first < rows.size(); first += blockRows) {
        const int n = int(qMin<qsizetype>(blockRows, rows.size() - first));
        journal.locateRows(rows.constData() + first, n, journals.data(), records.data());
        // The block's rows by journal, each journal's in row order.
        for (int k = 0; k < n; ++k)
            order[size_t(k)] = k;
        std::stable_sort(order.begin(), order.begin() + n,
                         [&](int a, int b) { return journals[size_t(a)] < journals[size_t(b)]; });
        for (int from = 0; from < n;) {
            VadazEvents *const console = journals[size_t(order[size_t(from)])];
            int to = from;
            while (to < n && journals[size_t(order[size_t(to)])] == console)
                ++to;
            if (!console) {
                for (int g = from; g < to; ++g)
                    block[size_t(order[size_t(g)])] = Row();
                from = to;
                continue;
            }
            JournalTexts *&texts = textsOf[console];
            if (!texts) {
                owned.push_back(std::make_unique<JournalTexts>(console, quoted));
                texts = owned.back().get();
            }
            const int count = to - from;
            indexes.resize(size_t(count));
            read.resize(size_t(count));
            users.resize(size_t(count));
            for (int g = 0; g < count; ++g)
                indexes[size_t(g)] = records[size_t(order[size_t(from + g)])];
            const int total = console->readRecords(indexes.data(), count, read.data());
            console->readUserNumbers(indexes.data(), count, total, users.data());
            for (int g = 0; g < count; ++g) {
                Row &row = block[size_t(order[size_t(from + g)])];
                const int index = indexes[size_t(g)];
                row.texts = index >= 0 && index < total ? texts : nullptr;
                row.record = read[size_t(g)];
                row.user = users[size_t(g)];
            }
            from = to;
        }
        for (int k = 0; k < n; ++k) {
            if (!take(block[size_t(k)]))
                return false;
        }
    }
    return true;
}

// The texts of a row a journal holds: date, time, event, partition, the zone when asked, description,
// address and person, separator between them.
void appendFields(QString &text, const Row &row, QStringView separator, bool withZone)
{
    const RecordTexts &t = row.texts->of(row.record);
    VadazEvent::appendDateText(text, row.record);
    text += separator;
    VadazEvent::appendTimeText(text, row.record);
    for (const QString *field :
         {&t.event, &t.part, withZone ? &t.zone : nullptr, &t.description, &t.address}) {
        if (!field)
            continue;
        text += separator;
        text += *field;
    }
    text += separator;
    text += row.texts->user(row.record, row.user);
}

} // namespace

QList<int> selectedRowNumbers(const QItemSelectionModel &selection)
{
    QList<int> rows;
    const QAbstractItemModel *model = selection.model();
    if (!model)
        return rows;
    const QItemSelection ranges = selection.selection();
    const int columns = model->columnCount();
    bool wholeRows = true;
    qsizetype count = 0;
    for (const QItemSelectionRange &range : ranges) {
        wholeRows =
            wholeRows && !range.parent().isValid() && range.left() == 0 && range.right() == columns - 1;
        count += range.height();
    }
    if (!wholeRows) {
        const QModelIndexList selected = selection.selectedRows(0);
        rows.reserve(selected.size());
        for (const QModelIndex &index : selected)
            rows.append(index.row());
        return rows;
    }
    rows.reserve(count);
    std::vector<bool> seen(size_t(qMax(model->rowCount(), 0)), false);
    for (const QItemSelectionRange &range : ranges) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            if (row < 0 || size_t(row) >= seen.size() || seen[size_t(row)])
                continue;
            seen[size_t(row)] = true;
            rows.append(row);
        }
    }
    return rows;
}

bool writeCsv(QIODevice &out, VadazIEvents &journal, const QList<int> &rows, bool utf8)
{
    const QChar separator = utf8 ? QLatin1Char(',') : QLatin1Char(';');
    QTextCodec *codec = QTextCodec::codecForName(utf8 ? "UTF-8" : "Windows-1251");
    if (!codec)
        return false;
    QString text =
        QStringLiteral("Дата%1Время%1Событие%1Раздел%1Описание%1Адрес%1Хозорган\r\n").arg(separator);
    text.reserve(blockChars + 4096);
    const QChar quote = QLatin1Char('"');
    const QString between = QString(quote) + separator + quote;
    const auto writeText = [&] {
        const QByteArray bytes = codec->fromUnicode(text);
        text.clear();
        return out.write(bytes) == bytes.size();
    };
    const bool walked = walkRows(journal, rows, true, [&](const Row &row) {
        text += quote;
        if (row.texts)
            appendFields(text, row, between, false);
        else
            for (int f = 0; f < 6; ++f)
                text += between;
        text += QLatin1String("\"\r\n");
        return text.size() < blockChars || writeText();
    });
    return walked && (text.isEmpty() || writeText());
}

QString csvFileName(const QString &typed)
{
    const QString name = QFileInfo(typed).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QStringView extension = dot < 0 ? QStringView() : QStringView(name).mid(dot + 1);
    const bool own = !extension.isEmpty() &&
                     std::all_of(extension.begin(), extension.end(), [](QChar c) { return c.isLetter(); });
    if (own)
        return typed;
    return typed.endsWith(QLatin1Char('.')) ? typed + QLatin1String("csv") : typed + QLatin1String(".csv");
}

Save saveCsv(const QString &fileName, VadazIEvents &journal, const QList<int> &rows, bool utf8,
             QString *error)
{
    return WholeFile::write(
        fileName, [&](QIODevice &out) { return writeCsv(out, journal, rows, utf8); }, error);
}

QString clipboardText(VadazIEvents &journal, const QList<int> &rows, bool storedTime)
{
    QString text;
    const QString tab = QStringLiteral("\t");
    text.reserve(rows.size() * (storedTime ? 120 : 100));
    walkRows(journal, rows, false, [&](const Row &row) {
        if (row.texts) {
            appendFields(text, row, tab, true);
            if (storedTime) {
                text += tab;
                appendPackedDateText(text, row.record.cdate);
                text += tab;
                appendPackedTimeText(text, row.record.cdate);
            }
        } else {
            for (int f = storedTime ? 9 : 7; f > 0; --f)
                text += tab;
        }
        text += QLatin1String("\r\n");
        return true;
    });
    return text;
}

} // namespace EventExport
