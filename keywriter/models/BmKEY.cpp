#include "BmKEY.h"

#include "AccessLevelInput.h"
#include "DataKeys.h"
#include "KeyCode.h"
#include "KeyFiles.h"
#include "KeyGroupsFile.h"
#include "KeyHolderFile.h"
#include "PlanPaths.h"

#include <QBrush>
#include <QFile>

#include <algorithm>
#include <iterator>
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
    if (keyStores) {
        for (DataKeys *keys : *keyStores)
            keys->loadProgram();
    }
    KeyHolders holders;
    const QString holdersPath = KeyHolderFile::filePath();
    holdersUnread = KeyHolderFile::load(holdersPath, &holders) == KeyHolderFile::Load::Unreadable;
    if (holdersUnread)
        qCritical("%s", qUtf8Printable(loadErrorText.arg(holdersPath)));
    holderNames = std::move(holders.names);
    notes = std::move(holders.notes);
    departments = std::move(holders.departments);
    positions = std::move(holders.positions);
    personnelNumbers = std::move(holders.personnelNumbers);
    keyGroups.clear();
    groupsUnread = KeyGroupsFile::load(&keyGroups, &groupsImage) == KeyFileLoad::Damaged;
    removedPhotos.clear();

    bool changed = false;
    if (keyStores) {
        for (DataKeys *keys : *keyStores) {
            if (keys->applyGroups(keyGroups)) {
                keys->compare();
                changed = true;
            }
        }
    }
    rebuildRows();
    endResetModel();
    // The programs now differ from their files: the list has unsaved changes.
    if (changed)
        emit signalChange(0xFF);
}

bool BmKEY::save()
{
    bool saved = true;
    const QString holdersPath = KeyHolderFile::filePath();
    const KeyHolders holders{holderNames, notes, departments, positions, personnelNumbers};
    if (holdersUnread || !KeyHolderFile::save(holdersPath, holders)) {
        qCritical("%s", qUtf8Printable(saveErrorText.arg(holdersPath)));
        saved = false;
    }
    if (keyStores) {
        for (DataKeys *keys : *keyStores)
            saved = keys->saveProgram() && saved;
    }
    saved = saveGroups() && saved;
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

bool BmKEY::saveGroups()
{
    if (groupsUnread) {
        qCritical("%s", qUtf8Printable(saveErrorText.arg(KeyGroupsFile::filePath())));
        return false;
    }
    return KeyGroupsFile::save(keyGroups, &groupsImage);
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
    // keyCodeLess order. The lists are mostly sorted already (the maps' keys) and overlap a lot: they
    // are merged in byte order, the duplicates dropped, and the result ordered by length, which
    // within one length is byte order already.
    std::vector<QList<QByteArray>> lists;
    lists.push_back(holderNames.keys());
    if (keyStores) {
        for (const DataKeys *keys : *keyStores) {
            QList<QByteArray> held = keys->deviceActiveKeys();
            std::sort(held.begin(), held.end());
            lists.push_back(std::move(held));
            lists.push_back(keys->programKeys().keys());
        }
    }
    while (lists.size() > 1) {
        std::vector<QList<QByteArray>> merged;
        for (size_t i = 0; i + 1 < lists.size(); i += 2) {
            QList<QByteArray> both;
            both.reserve(lists[i].size() + lists[i + 1].size());
            std::merge(lists[i].cbegin(), lists[i].cend(), lists[i + 1].cbegin(), lists[i + 1].cend(),
                       std::back_inserter(both));
            both.erase(std::unique(both.begin(), both.end()), both.end());
            merged.push_back(std::move(both));
        }
        if (lists.size() % 2 != 0)
            merged.push_back(std::move(lists.back()));
        lists = std::move(merged);
    }
    QList<QByteArray> codes = std::move(lists.front());
    std::stable_sort(codes.begin(), codes.end(),
                     [](const QByteArray &a, const QByteArray &b) { return a.size() < b.size(); });
    keyRows = std::move(codes);
    rowTotal = int(keyRows.size());
    rowIndex.clear();
    rowIndex.reserve(keyRows.size());
    rowOrders = QList<RowOrder>(keyRows.size());
    for (int row = 0; row < keyRows.size(); ++row)
        rowIndex.insert(keyRows.at(row), row);
    // The numbers walked and their rows looked up in the index: cheaper than a map lookup per row.
    for (auto it = personnelNumbers.cbegin(); it != personnelNumbers.cend(); ++it) {
        const int row = rowIndex.value(it.key(), -1);
        if (row >= 0)
            rowOrders[row].personnelNumber = it.value();
    }
    if (!keyStores)
        return;
    // Stores go in ascending address order: a key's first place found is at its lowest address.
    for (const DataKeys *keys : *keyStores) {
        const QList<QByteArray> &held = keys->deviceActiveKeys();
        for (int record = 0; record < held.size(); ++record) {
            RowOrder &order = rowOrders[rowIndex.value(held.at(record))];
            if (order.holderAddress > keys->address()) {
                order.holderAddress = keys->address();
                order.holderRecord = record;
            }
        }
    }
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
    const QByteArray renamed = keyCodeFromInput(text, autoComplete);
    if (renamed.size() == KeyCode::fullDigits && !checkKeyCode(renamed)) {
        report(badChecksumText);
        return false;
    }
    if (renamed == code)
        return false;
    // An empty code, or one that would not come back from its byte form, cannot be stored or written.
    if (!keyCodeWellFormed(renamed)) {
        report(badCodeText);
        return false;
    }
    if (rowIndex.contains(renamed)) {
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
