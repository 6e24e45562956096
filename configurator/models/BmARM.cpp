/*
 * Turns the shared workstation tables into cells and writes edits straight back into them. A row
 * is only a position in a list of workstation numbers taken from the name table; every cell is
 * looked up by that number when it is asked for. The list is a snapshot, so a workstation added to
 * or removed from the tables appears or goes only after update(). Columns that offer choices
 * exchange text with their editors: data() gives the entries under the edit role, and setData()
 * takes back the ticked numbers or the chosen name.
 */
#include "BmARM.h"

#include "ComboBoxCheckDelegate.h"

#include "ClientMessage.h"
#include "WorkstationFile.h"

#include <QStringList>

#include <algorithm>

namespace {

// Shown in every row whether or not a password is stored, so the cell does not tell which
// workstations have one.
const QString hiddenPassword = QStringLiteral("***");

// The numbers of a tick list's text ("1, 5"); a part that is no unsigned 16-bit number is skipped.
QList<quint16> tickedNumbers(const QString &ticked)
{
    QList<quint16> numbers;
    for (const QString &part : ticked.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        // Trimming removes the blank after a comma. "1, x, 70000" gives only 1: "x" is no number
        // and 70000 does not fit 16 bits, so both leave ok false.
        const quint16 n = part.trimmed().toUShort(&ok);
        if (ok)
            numbers.append(n);
    }
    return numbers;
}

} // namespace

BmARM::BmARM(QObject *parent) : QAbstractTableModel(parent) {}

void BmARM::setTables(WorkstationFile *workstations, const QMap<quint8, QString> *names)
{
    // The reset makes views drop their indexes, which are row positions in the list being
    // replaced.
    beginResetModel();
    tables = workstations;
    consoleNames = names;
    rows = tables ? tables->armNames.keys() : QList<quint8>();
    endResetModel();
}

void BmARM::update()
{
    beginResetModel();
    rows = tables ? tables->armNames.keys() : QList<quint8>();
    endResetModel();
}

quint8 BmARM::identFromTicks(const QString &ticked)
{
    // Bit 0 starts set and is cleared by tick 1; bit 1 is set by tick 2. So "1" gives 0, "2" gives
    // 3 and "1, 2" gives 2, in whatever order the ticks come. Other numbers change nothing.
    quint8 flags = 1;
    for (const quint16 n : tickedNumbers(ticked)) {
        if (n == 1)
            flags &= quint8(~1u);
        else if (n == 2)
            flags |= 2;
    }
    // Nothing ticked identifies by the address, as "[1] по IP" alone does.
    return flags == 1 ? 0 : flags;
}

namespace {

// What identification flags (their low two bits) show in the cell and tick in its list; flags 1 name
// nothing.
struct IdentForm
{
    const char *text;
    const char *ticks;
};
// The position is the flag value, 0 to 3, so the order of the entries must not change. The ticks
// of entries 0, 2 and 3 give the same flags again through identFromTicks.
constexpr IdentForm identForms[] = {{"по IP", "1"}, {"", ""}, {"по IP и ARMID", "1, 2"}, {"по ARMID", "2"}};

} // namespace

QString BmARM::identTicks(quint8 flags)
{
    // The mask keeps the position within the four entries even when higher bits are set.
    return QString::fromUtf8(identForms[flags & 3].ticks);
}

QString BmARM::identText(quint8 flags)
{
    return QString::fromUtf8(identForms[flags & 3].text);
}

int BmARM::rowCount(const QModelIndex &parent) const
{
    // A table: its cells have no children.
    return parent.isValid() ? 0 : int(rows.size());
}

int BmARM::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant BmARM::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    // The titles follow the order of the Column enumeration; a new column needs its title at the
    // same position.
    static const char *const titles[] = {"Название", "Идентификация",     "Адрес", "ARMID", "Пароль",
                                         "Пульты",   "Трансляция событий"};
    if (section < 0 || section >= ColumnCount)
        return QString();
    return QString::fromUtf8(titles[section]);
}

Qt::ItemFlags BmARM::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid())
        f |= Qt::ItemIsEditable;
    return f;
}

QString BmARM::groupName(quint8 workstation) const
{
    // A workstation without a stored group counts as a member of allGroup. The group table is
    // keyed by name, so the number is searched for through its values, and a number that no name
    // carries gives an empty text.
    const quint8 group = tables->armGroups.value(workstation, WorkstationFile::allGroup);
    for (auto it = tables->groupNumbers.cbegin(); it != tables->groupNumbers.cend(); ++it) {
        if (it.value() == group)
            return it.key();
    }
    return QString();
}

QVariant BmARM::data(const QModelIndex &index, int role) const
{
    // There are no tables until setTables has been called.
    if (!index.isValid() || !tables)
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    // The identification cell shows words; its tick list opens on the stored flags.
    if (role == ComboBoxCheckDelegate::tickedRole && index.column() == IdentColumn)
        return identTicks(tables->armIdent.value(workstationAt(index.row())));
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QVariant();
    const quint8 workstation = workstationAt(index.row());
    // For the identification, consoles and group columns the edit role returns the list of
    // choices, not the current value of the cell.
    const bool edit = role == Qt::EditRole;
    switch (index.column()) {
    case NameColumn:
        return tables->armNames.value(workstation);
    case IdentColumn:
        if (edit)
            return QStringList{QStringLiteral("[1] по IP"), QStringLiteral("[2] по ARMID")};
        return identText(tables->armIdent.value(workstation));
    case AddressColumn:
        return tables->armAddresses.value(workstation);
    case ArmidColumn:
        return tables->armIdentifiers.value(workstation);
    case PasswordColumn:
        // A digest is never shown; the editor starts empty.
        return edit ? QString() : hiddenPassword;
    case ConsolesColumn: {
        if (edit) {
            QStringList entries;
            if (consoleNames) {
                // Console 5 described as "Gate" becomes "[5] Gate". Without descriptions the list
                // is empty.
                for (auto it = consoleNames->cbegin(); it != consoleNames->cend(); ++it)
                    entries.append(QStringLiteral("[%1] %2").arg(it.key()).arg(it.value()));
            }
            return entries;
        }
        // A set has no order of its own, so the numbers are sorted to keep the text steady:
        // consoles 12 and 3 show as "3, 12".
        QList<quint8> consoles = tables->armPkus.value(workstation).values();
        std::sort(consoles.begin(), consoles.end());
        QStringList numbers;
        for (const quint8 console : std::as_const(consoles))
            numbers.append(QString::number(console));
        return numbers.join(QStringLiteral(", "));
    }
    case GroupColumn:
        return edit ? QVariant(tables->groupNumbers.keys()) : QVariant(groupName(workstation));
    default:
        return QVariant();
    }
}

bool BmARM::storeConsoles(quint8 workstation, const QString &ticked)
{
    // A number that is no console (0, or beyond a byte) refuses the whole edit rather than naming
    // another console by its low 8 bits.
    QSet<quint8> consoles;
    for (const quint16 n : tickedNumbers(ticked)) {
        if (n < 1 || n > 255)
            return false;
        consoles.insert(quint8(n));
    }
    // Reached only when no number was refused, so "3, 300" leaves the old set whole. The new set
    // replaces the old one, and an empty text stores an empty set.
    tables->armPkus.insert(workstation, consoles);
    return true;
}

bool BmARM::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::EditRole || !tables)
        return false;
    const quint8 workstation = workstationAt(index.row());
    const QString text = value.toString();
    switch (index.column()) {
    case NameColumn:
        // The workstation got its row from this table, so the insert replaces its name and the row
        // list needs no refresh. An emptied name still keeps its entry, and with it the row.
        tables->armNames.insert(workstation, text);
        break;
    case IdentColumn:
        tables->armIdent.insert(workstation, identFromTicks(text));
        break;
    case AddressColumn:
        tables->armAddresses.insert(workstation, text);
        break;
    case ArmidColumn:
        tables->armIdentifiers.insert(workstation, text);
        break;
    case PasswordColumn:
        // The editor starts empty: committing it untouched is no new password.
        if (text.isEmpty())
            return false;
        // The table receives the digest, not the typed text.
        tables->armPasswords.insert(workstation, ClientMessage::passwordDigest(text));
        break;
    case ConsolesColumn:
        if (!storeConsoles(workstation, text))
            return false;
        break;
    case GroupColumn:
        // A name that is not in the group table puts the workstation into allGroup.
        tables->armGroups.insert(workstation, tables->groupNumbers.value(text, WorkstationFile::allGroup));
        break;
    default:
        break;
    }
    // Refused edits have returned before this point, so they are not announced as changes.
    emit signalDataChanget();
    return true;
}
