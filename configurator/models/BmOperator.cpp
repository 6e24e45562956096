#include "BmOperator.h"

#include "ClientMessage.h"
#include "OperatorsFile.h"

#include <QStringList>

#include <algorithm>

BmOperator::BmOperator(QObject *parent) : QAbstractTableModel(parent) {}

void BmOperator::setTables(OperatorsFile *operators)
{
    tables = operators;
    update();
}

QList<quint8> BmOperator::sortedRows() const
{
    if (!tables)
        return {};
    QList<quint8> numbers = tables->operatorNames.keys();
    const QMap<quint8, QString> &names = tables->operatorNames;
    // By name in UTF-16 code units; among equal names the higher number first.
    std::sort(numbers.begin(), numbers.end(), [&names](quint8 a, quint8 b) {
        const int order = QString::compare(names.value(a), names.value(b), Qt::CaseSensitive);
        return order != 0 ? order < 0 : a > b;
    });
    return numbers;
}

void BmOperator::update()
{
    beginResetModel();
    rows = sortedRows();
    endResetModel();
}

int BmOperator::rowCount(const QModelIndex &parent) const
{
    // A table: its cells have no children.
    return parent.isValid() ? 0 : int(rows.size());
}

int BmOperator::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant BmOperator::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    static const char *const titles[] = {"Оператор", "Приоритет", "Пароль", "Уровень доступа"};
    if (section < 0 || section >= ColumnCount)
        return QString();
    return QString::fromUtf8(titles[section]);
}

Qt::ItemFlags BmOperator::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid())
        f |= Qt::ItemIsEditable;
    return f;
}

QVariant BmOperator::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !tables)
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QVariant();
    const quint8 op = operatorAt(index.row());
    switch (index.column()) {
    case NameColumn:
        return tables->operatorNames.value(op);
    case PriorityColumn:
        return QString::number(tables->operatorPriorities.value(op));
    case PasswordColumn:
        // A digest is never shown; the editor starts empty.
        return role == Qt::EditRole ? QString() : QStringLiteral("***");
    case LevelColumn:
        if (role == Qt::EditRole)
            return QStringList(tables->levelNames.values());
        return tables->levelNames.value(tables->operatorLevels.value(op));
    default:
        return QVariant();
    }
}

bool BmOperator::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::EditRole || !tables)
        return false;
    const quint8 op = operatorAt(index.row());
    const QString text = value.toString();
    switch (index.column()) {
    case NameColumn:
        tables->operatorNames.insert(op, text);
        break;
    case PriorityColumn: {
        // A text that is no number stores 0; a number outside a byte is refused rather than cut to 8 bits.
        bool ok = false;
        const int priority = text.trimmed().toInt(&ok);
        if (ok && (priority < 0 || priority > 255))
            return false;
        tables->operatorPriorities.insert(op, ok ? quint8(priority) : quint8(0));
        break;
    }
    case PasswordColumn:
        // The editor starts empty: committing it untouched is no new password.
        if (text.isEmpty())
            return false;
        tables->operatorPasswords.insert(op, ClientMessage::passwordDigest(text));
        break;
    case LevelColumn:
        // The smallest level of that name; a name no level has gives level 0 ("Запретить все").
        tables->operatorLevels.insert(op, tables->levelNames.key(text, 0));
        break;
    default:
        break;
    }
    update();
    emit signalDataChanget();
    return true;
}
