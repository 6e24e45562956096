#include "BmKEY.h"

#include "AccessLevelInput.h"
#include "DataKeys.h"
#include "KeyCode.h"
#include "KeyFiles.h"
#include "KeyGroupsFile.h"
#include "KeyHolderFile.h"
#include "ParallelTasks.h"
#include "PlanPaths.h"

#include <QBrush>
#include <QFile>
#include <QThreadPool>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

const QString BmKEY::duplicatePersonnelText = QStringLiteral("Такой табельный номер уже есть");
const QString BmKEY::badChecksumText = QStringLiteral("Неверная контрольная сумма ключа.");
const QString BmKEY::badCodeText = QStringLiteral("Неверный код ключа.");
const QString BmKEY::duplicateKeyText = QStringLiteral("Ключ с таким номером уже присутствует в программе.");

namespace {

void report(const QString &text)
{
    qInfo("%s", qUtf8Printable(text));
}

} // namespace

BmKEY::BmKEY(QObject *parent) : ControllerTableModel(FirstControllerColumn, parent) {}

void BmKEY::load()
{
    beginResetModel();
    const QList<DataKeys *> stores = storeList();
    // Every file is read at once on worker threads: the holders (the largest), the key groups, the
    // program of each controller. What the list held until now is then freed in the background.
    const QString holdersPath = KeyHolderFile::filePath();
    KeyHolders holders;
    QByteArray holdersRead;
    KeyHolderFile::Load holdersLoad = KeyHolderFile::Load::Missing;
    QMap<QByteArray, QString> groups;
    KeyFileImage groupsRead;
    KeyFileLoad groupsLoad = KeyFileLoad::Missing;
    std::vector<DataKeys::ProgramFile> programs(size_t(stores.size()));
    struct Held
    {
        KeyHolders holders;
        KeyHolders written;
        QMap<QByteArray, QString> groups;
        QMap<QByteArray, QString> groupsWritten;
        QList<QByteArray> rows;
        QList<RowOrder> rowOrders;
    };
    Held held{{std::move(holderNames), std::move(notes), std::move(departments), std::move(positions),
               std::move(personnelNumbers)},
              std::move(holdersWritten),
              std::move(keyGroups),
              std::move(groupsWritten),
              std::move(keyRows),
              std::move(rowOrders)};
    rowTotal = 0;
    std::vector<std::function<void()>> reads;
    reads.push_back([&] { holdersLoad = KeyHolderFile::load(holdersPath, &holders, &holdersRead); });
    reads.push_back([&] { groupsLoad = KeyGroupsFile::load(&groups, &groupsRead); });
    for (size_t i = 0; i < programs.size(); ++i) {
        const quint8 address = stores.at(qsizetype(i))->address();
        reads.push_back([&programs, i, address] { programs[i] = DataKeys::readProgramFile(address); });
    }
    runInParallel(reads);
    discardInBackground(std::move(held));

    holdersUnread = holdersLoad == KeyHolderFile::Load::Unreadable;
    if (holdersUnread)
        qCritical("%s", qUtf8Printable(loadErrorText.arg(holdersPath)));
    holderNames = std::move(holders.names);
    notes = std::move(holders.notes);
    departments = std::move(holders.departments);
    positions = std::move(holders.positions);
    personnelNumbers = std::move(holders.personnelNumbers);
    holdersImage = std::move(holdersRead);
    holdersWritten = holderTexts();
    groupsUnread = groupsLoad == KeyFileLoad::Damaged;
    keyGroups = std::move(groups);
    groupsImage = std::move(groupsRead);
    groupsWritten = keyGroups;
    removedPhotos.clear();

    // Each store takes its program and applies the groups (laid out once for all of them) on a worker
    // of its own; the old programs are freed in the background.
    std::vector<char> changed(programs.size(), 0);
    const DataKeys::Memberships memberships = DataKeys::Memberships::of(keyGroups);
    std::vector<std::function<void()>> applies;
    for (size_t i = 0; i < programs.size(); ++i) {
        applies.push_back([&, i] {
            DataKeys *keys = stores.at(qsizetype(i));
            keys->takeProgramFile(programs[i]);
            if (keys->applyGroups(memberships)) {
                keys->compare();
                changed[i] = 1;
            }
        });
    }
    runInParallel(applies);
    discardInBackground(std::move(programs));
    rebuildRows();
    endResetModel();
    // The programs now differ from their files: the list has unsaved changes.
    if (std::find(changed.cbegin(), changed.cend(), 1) != changed.cend())
        emit signalChange(0xFF);
}

bool BmKEY::save()
{
    // The files are written at once on worker threads (most of a save is the disk's syncs); a file
    // whose data did not change since it was read or written is written as its kept bytes.
    const QString holdersPath = KeyHolderFile::filePath();
    const QList<DataKeys *> stores = storeList();
    bool holdersSaved = false;
    bool groupsSaved = false;
    std::vector<char> programsSaved(size_t(stores.size()), 0);
    std::vector<std::function<void()>> writes;
    writes.push_back([&] {
        if (holdersUnread)
            return;
        const KeyHolders holders = holderTexts();
        const bool unchanged = !holdersImage.isNull() && holders == holdersWritten;
        const QByteArray bytes = unchanged ? holdersImage : KeyHolderFile::encode(holders);
        holdersSaved = KeyHolderFile::save(holdersPath, bytes);
        if (holdersSaved) {
            // The holders as they were read (shared no more once changed) are freed in the background.
            discardInBackground(std::exchange(holdersWritten, holders));
            holdersImage = bytes;
        }
    });
    writes.push_back([&] { groupsSaved = saveGroups(); });
    for (size_t i = 0; i < programsSaved.size(); ++i)
        writes.push_back([&, i] { programsSaved[i] = stores.at(qsizetype(i))->saveProgram(); });
    runInParallel(writes);

    if (!holdersSaved)
        qCritical("%s", qUtf8Printable(saveErrorText.arg(holdersPath)));
    const bool saved = holdersSaved && groupsSaved &&
                       std::find(programsSaved.cbegin(), programsSaved.cend(), 0) == programsSaved.cend();
    if (!saved)
        return false;
    for (const QByteArray &code : std::as_const(removedPhotos)) {
        // A key added again under the code keeps the picture.
        const QString photo = photoFile(code);
        if (!photo.isEmpty() && !holderNames.contains(code))
            QFile::remove(photo);
    }
    removedPhotos.clear();
    return true;
}

KeyHolders BmKEY::holderTexts() const
{
    return {holderNames, notes, departments, positions, personnelNumbers};
}

bool BmKEY::saveGroups()
{
    if (groupsUnread) {
        qCritical("%s", qUtf8Printable(saveErrorText.arg(KeyGroupsFile::filePath())));
        return false;
    }
    // The memberships as read or last written are written as the content they were read or written as.
    // Shared, not just equal: a null and an empty name are one to the map but not to the stream.
    const bool unchanged = keyGroups.isSharedWith(groupsWritten) && !groupsImage.content.isEmpty();
    const QByteArray content = unchanged ? groupsImage.content : KeyGroupsFile::encode(keyGroups);
    if (!saveKeyFile(KeyGroupsFile::filePath(), content, &groupsImage))
        return false;
    groupsWritten = keyGroups;
    return true;
}

void BmKEY::removeKeys(const QSet<QByteArray> &codes)
{
    beginResetModel();
    for (const QByteArray &code : codes) {
        for (QMap<QByteArray, QString> *texts :
             {&holderNames, &notes, &departments, &positions, &personnelNumbers, &keyGroups})
            texts->remove(code);
        if (!photoFile(code).isEmpty())
            removedPhotos.insert(code);
    }
    if (keyStores) {
        for (DataKeys *keys : *keyStores) {
            for (const QByteArray &code : codes)
                keys->removeKey(code);
            keys->compare();
        }
    }
    rebuildRows();
    endResetModel();
}

QString BmKEY::photoFile(const QByteArray &code)
{
    return keyCodeWellFormed(code) ? keyPhotoPath(QString::fromLatin1(code)) : QString();
}

int BmKEY::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rowTotal;
}

void BmKEY::update()
{
    beginResetModel();
    rebuildRows();
    takeControllerTitles();
    endResetModel();
}

void BmKEY::rebuildRows()
{
    // Holders, every key a controller held when read, every key a controller shall hold, each once, in
    // keyCodeLess order. The holders' codes (in byte order) are the most of them. First, at once on
    // workers: the holders' codes taken, and each store's held keys sorted. Then the codes are cut into
    // stretches walked at once, each holder's code met once, with a cursor per store list beside it
    // that collects the codes no holder has (every store list is in byte order too); and the personnel
    // numbers are put to their places.
    const QList<DataKeys *> stores = storeList();
    QList<QByteArray> codes;
    QList<RowOrder> orders;
    bool numbersInPlace = true;
    std::vector<QList<QByteArray>> held(size_t(stores.size()));
    std::vector<std::function<void()>> tasks;
    tasks.push_back([this, &codes] { codes = holderNames.keys(); });
    for (size_t i = 0; i < held.size(); ++i) {
        tasks.push_back([&stores, &held, i] {
            held[i] = stores.at(qsizetype(i))->deviceActiveKeys();
            if (!std::is_sorted(held[i].cbegin(), held[i].cend()))
                std::sort(held[i].begin(), held[i].end());
        });
    }
    runInParallel(tasks);
    tasks.clear();
    tasks.push_back([this, &codes, &orders, &numbersInPlace] {
        orders = QList<RowOrder>(codes.size());
        auto holder = codes.cbegin();
        for (auto it = personnelNumbers.cbegin(); it != personnelNumbers.cend(); ++it) {
            while (holder != codes.cend() && *holder < it.key())
                ++holder;
            // A number of a code no holder has: the numbers go the long way.
            if (holder == codes.cend() || *holder != it.key()) {
                numbersInPlace = false;
                return;
            }
            orders[holder - codes.cbegin()].personnelNumber = it.value();
        }
    });
    // A cursor along one store list: its keys from `at` up to `end`.
    using Keys = QMap<QByteArray, DataKeys::ProgramKey>;
    struct Cursor
    {
        const QByteArray *at = nullptr;
        const QByteArray *end = nullptr;
        Keys::key_iterator key;
        Keys::key_iterator keyEnd;
        bool onList = true;

        bool done() const { return onList ? at == end : key == keyEnd; }
        const QByteArray &current() const { return onList ? *at : *key; }
        void next()
        {
            if (onList)
                ++at;
            else
                ++key;
        }
    };
    // The stretch of codes [from, to) with the keys of each list from the first at or above codes[from]
    // (from the list's start for the first stretch) to the first at or above codes[to] (its end for the
    // last).
    const qsizetype stretches =
        codes.size() < 8192 ? 1 : qBound(1, QThreadPool::globalInstance()->maxThreadCount(), 8);
    std::vector<QList<QByteArray>> extras(static_cast<size_t>(stretches));
    for (qsizetype part = 0; part < stretches; ++part) {
        tasks.push_back([&, part] {
            const qsizetype from = codes.size() * part / stretches;
            const qsizetype to = codes.size() * (part + 1) / stretches;
            const bool first = part == 0;
            const bool last = part + 1 == stretches;
            std::vector<Cursor> cursors;
            for (size_t i = 0; i < held.size(); ++i) {
                const QList<QByteArray> &list = held[i];
                Cursor onList;
                onList.at = first ? list.cbegin() : std::lower_bound(list.cbegin(), list.cend(), codes.at(from));
                onList.end = last ? list.cend() : std::lower_bound(list.cbegin(), list.cend(), codes.at(to));
                if (!onList.done())
                    cursors.push_back(onList);
                const Keys &keys = stores.at(qsizetype(i))->programKeys();
                Cursor inProgram;
                inProgram.onList = false;
                inProgram.key = first ? keys.keyBegin() : Keys::key_iterator(keys.lowerBound(codes.at(from)));
                inProgram.keyEnd = last ? keys.keyEnd() : Keys::key_iterator(keys.lowerBound(codes.at(to)));
                if (!inProgram.done())
                    cursors.push_back(inProgram);
            }
            QList<QByteArray> &beyond = extras[size_t(part)];
            for (qsizetype h = from; h < to && !cursors.empty(); ++h) {
                const QByteArray &code = codes.at(h);
                // A key below the code is one no holder has; the code itself (a read list may hold it
                // twice) is passed.
                for (Cursor &cursor : cursors) {
                    for (; !cursor.done(); cursor.next()) {
                        const int order = cursor.current().compare(code);
                        if (order > 0)
                            break;
                        if (order < 0)
                            beyond.append(cursor.current());
                    }
                }
            }
            for (Cursor &cursor : cursors) {
                for (; !cursor.done(); cursor.next())
                    beyond.append(cursor.current());
            }
        });
    }
    runInParallel(tasks);
    QList<QByteArray> more;
    for (const QList<QByteArray> &beyond : extras)
        more.append(beyond);
    if (!more.isEmpty()) {
        std::sort(more.begin(), more.end());
        more.erase(std::unique(more.begin(), more.end()), more.end());
        QList<QByteArray> both;
        both.reserve(codes.size() + more.size());
        std::merge(codes.cbegin(), codes.cend(), more.cbegin(), more.cend(), std::back_inserter(both));
        codes = std::move(both);
        numbersInPlace = false;
    }
    // Ordered by length, which within one length is byte order already; codes of one length, the
    // usual case, need no sort.
    const auto shorter = [](const QByteArray &a, const QByteArray &b) { return a.size() < b.size(); };
    if (!std::is_sorted(codes.cbegin(), codes.cend(), shorter)) {
        std::stable_sort(codes.begin(), codes.end(), shorter);
        numbersInPlace = false;
    }
    keyRows = std::move(codes);
    rowTotal = int(keyRows.size());
    if (numbersInPlace) {
        rowOrders = std::move(orders);
    } else {
        rowOrders = QList<RowOrder>(keyRows.size());
        for (auto it = personnelNumbers.cbegin(); it != personnelNumbers.cend(); ++it) {
            const int row = rowOf(it.key());
            if (row >= 0)
                rowOrders[row].personnelNumber = it.value();
        }
    }
}

int BmKEY::rowOf(const QByteArray &code) const
{
    const auto row = std::lower_bound(keyRows.cbegin(), keyRows.cend(), code, keyCodeLess);
    return row != keyRows.cend() && *row == code ? int(row - keyRows.cbegin()) : -1;
}

void BmKEY::setNoteMode(quint8 mode)
{
    note = mode;
    update2();
}

QByteArray BmKEY::codeAt(int row) const
{
    return row >= 0 && row < keyRows.size() ? keyRows.at(row) : QByteArray();
}

QStringList BmKEY::definedGroups() const
{
    QSet<QString> names;
    if (keyStores) {
        for (const DataKeys *keys : *keyStores) {
            for (auto it = keys->groupLevels().keyBegin(); it != keys->groupLevels().keyEnd(); ++it)
                names.insert(*it);
        }
    }
    QStringList sorted(names.cbegin(), names.cend());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

QMap<QByteArray, QString> *BmKEY::noteMap()
{
    return const_cast<QMap<QByteArray, QString> *>(std::as_const(*this).noteTexts());
}

const QMap<QByteArray, QString> *BmKEY::noteTexts() const
{
    switch (note) {
    case DepartmentNote:
        return &departments;
    case PositionNote:
        return &positions;
    case FreeNote:
        return &notes;
    default:
        return nullptr;
    }
}

QString BmKEY::cellText(const QByteArray &code, int column, bool edit) const
{
    switch (column) {
    case PersonnelColumn:
        return personnelNumbers.value(code);
    case NameColumn:
        return holderNames.value(code);
    case NoteColumn: {
        const QMap<QByteArray, QString> *texts = noteTexts();
        return texts ? texts->value(code) : QString();
    }
    case KeyColumn:
        return QString::fromUtf8(code);
    case GroupColumn:
        return keyGroups.value(code);
    default:
        break;
    }
    const DataKeys *keys = storeOfColumn(column);
    if (!keys)
        return QString();
    const DataKeys::ProgramKey *key = keys->programKey(code);
    if (!key)
        return QString();
    return edit ? QString::number(key->level) : levelText(key->level);
}

QVariant BmKEY::background(const QByteArray &code, int column) const
{
    if (column == KeyColumn)
        return code.size() == KeyCode::fullDigits && !checkKeyCode(code) ? QVariant(QBrush(Qt::red))
                                                                         : QVariant();
    const DataKeys *keys = storeOfColumn(column);
    if (!keys)
        return QVariant();
    if (keys->isDeviceExpired(code) || keys->isProgramExpired(code))
        return QBrush(Qt::red);
    if (keys->differs(code))
        return QBrush(Qt::yellow);
    if (keys->isBlockedInDevice(code))
        return QBrush(Qt::red);
    return QVariant();
}

QVariant BmKEY::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.column() < 0)
        return QVariant();
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return cellText(codeAt(index.row()), column, false);
    case Qt::EditRole:
        if (column == GroupColumn)
            return definedGroups();
        return cellText(codeAt(index.row()), column, true);
    case Qt::TextAlignmentRole:
        if (column == NameColumn || column == NoteColumn)
            return QVariant();
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    case Qt::BackgroundRole:
        return background(codeAt(index.row()), column);
    default:
        return QVariant();
    }
}

QVariant BmKEY::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0)
        return QVariant();
    switch (section) {
    case PersonnelColumn:
        return QStringLiteral("Таб.№");
    case NameColumn:
        return QStringLiteral("Ф.И.О.");
    case NoteColumn: {
        static const QStringList noteTitles{QString(), QStringLiteral("Подразделение"),
                                            QStringLiteral("Должность"), QStringLiteral("Примечание")};
        return noteTitles.value(note);
    }
    case KeyColumn:
        return QStringLiteral("Ключ");
    case GroupColumn:
        return QStringLiteral("Группа доступа");
    default:
        return controllerTitle(section);
    }
}

Qt::ItemFlags BmKEY::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.isValid())
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool BmKEY::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !index.isValid())
        return false;
    const QByteArray code = codeAt(index.row());
    const int column = index.column();
    bool changed = false;
    switch (column) {
    case PersonnelColumn:
        changed = setPersonnelNumber(code, value.toString());
        break;
    case NameColumn:
        holderNames.insert(code, value.toString());
        changed = true;
        break;
    case NoteColumn:
        changed = setNote(code, value.toString());
        break;
    case KeyColumn:
        // The rename announces itself and moves the row.
        return renameKey(code, value.toString());
    case GroupColumn:
        changed = setGroup(code, value.toString());
        break;
    default:
        changed = setLevel(code, column, value);
        break;
    }
    if (!changed)
        return false;
    rowChanged(index.row());
    emit signalChange(uchar(column));
    return true;
}

void BmKEY::rowChanged(int row)
{
    // A group or a level edit changes the row's other cells too.
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

bool BmKEY::setPersonnelNumber(const QByteArray &code, const QString &text)
{
    if (!text.isEmpty() && personnelNumbers.value(code) != text) {
        for (const QString &number : std::as_const(personnelNumbers)) {
            if (number == text) {
                report(duplicatePersonnelText);
                return false;
            }
        }
    }
    if (text.isEmpty())
        personnelNumbers.remove(code);
    else
        personnelNumbers.insert(code, text);
    const int row = rowOf(code);
    if (row >= 0)
        rowOrders[row].personnelNumber = text;
    return true;
}

bool BmKEY::setNote(const QByteArray &code, const QString &text)
{
    QMap<QByteArray, QString> *texts = noteMap();
    if (!texts)
        return false;
    if (text.isEmpty())
        texts->remove(code);
    else
        texts->insert(code, text);
    return true;
}

bool BmKEY::renameKey(const QByteArray &code, const QString &text)
{
    bool cut = false;
    const QByteArray renamed = keyCodeFromInput(text, autoComplete, &cut);
    // What was typed is a code of neither form (16 digits, or a short code of up to 12): cut to one,
    // it would name another key.
    if (cut) {
        report(badCodeText);
        return false;
    }
    // Sixteen characters that are not all hex digits are no code at all: their sum means nothing.
    if (renamed.size() == KeyCode::fullDigits && !checkKeyCode(renamed)) {
        report(allLowerHex(renamed) ? badChecksumText : badCodeText);
        return false;
    }
    if (renamed == code)
        return false;
    // An empty code, or one that would not come back from its byte form, cannot be stored or written.
    if (!keyCodeWellFormed(renamed)) {
        report(badCodeText);
        return false;
    }
    if (rowOf(renamed) >= 0) {
        report(duplicateKeyText);
        return false;
    }
    relayout(
        [&] {
            for (QMap<QByteArray, QString> *texts :
                 {&holderNames, &keyGroups, &notes, &departments, &positions, &personnelNumbers}) {
                const auto it = texts->constFind(code);
                if (it == texts->cend())
                    continue;
                const QString value = it.value();
                texts->remove(code);
                texts->insert(renamed, value);
            }
            // The controllers' read lists keep the old code: they tell what the controllers hold.
            if (keyStores) {
                for (DataKeys *keys : *keyStores) {
                    keys->renameKey(code, renamed);
                    keys->compare();
                }
            }
            rebuildRows();
        },
        code, renamed);
    emit signalRenameKey(code, renamed);
    return true;
}

bool BmKEY::setGroup(const QByteArray &code, const QString &text)
{
    // Leaving a group reaches no controller; joining one would.
    if (!text.isEmpty() && !keyCodeWellFormed(code)) {
        report(badCodeText);
        return false;
    }
    if (text.isEmpty())
        keyGroups.remove(code);
    else
        keyGroups.insert(code, text);
    if (keyStores) {
        for (DataKeys *keys : *keyStores) {
            if (keys->applyGroup(code, text))
                keys->compare();
        }
    }
    return true;
}

bool BmKEY::setLevel(const QByteArray &code, int column, const QVariant &value)
{
    bool ok = false;
    const qint64 number = value.toString().trimmed().toLongLong(&ok);
    if (!ok)
        return false;
    DataKeys *keys = storeOfColumn(column);
    quint8 level = 0;
    if (!keys)
        return false;
    if (!keyCodeWellFormed(code)) {
        report(badCodeText);
        return false;
    }
    if (!AccessLevelInput::takeLevel(number, &level))
        return false;
    keys->setLevel(code, level);
    keys->compare();
    // A key whose level is set by hand no longer follows a group.
    keyGroups.remove(code);
    return true;
}

void BmKEY::relayout(const std::function<void()> &change, const QByteArray &renamedFrom,
                     const QByteArray &renamedTo)
{
    emit layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    QList<QByteArray> codes;
    codes.reserve(before.size());
    for (const QModelIndex &index : before)
        codes << codeAt(index.row());
    change();
    QModelIndexList after;
    after.reserve(before.size());
    for (int i = 0; i < before.size(); ++i) {
        // A renamed key is followed to its new code, unless only a controller's read list held it:
        // then its row keeps the old code.
        int row = rowOf(codes.at(i));
        if (!renamedFrom.isEmpty() && codes.at(i) == renamedFrom && rowOf(renamedTo) >= 0)
            row = rowOf(renamedTo);
        after << (row < 0 ? QModelIndex() : index(row, before.at(i).column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged();
}
