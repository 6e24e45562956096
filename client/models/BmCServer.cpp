/*
 * Shows the server list as an editable table, one row per server. The row order is a snapshot of
 * the server numbers taken by update(), while the cells are read from the list each time, so a
 * changed value needs no update() but an added or removed server does. Edits go straight into the
 * list, which is then marked as edited.
 */
#include "BmCServer.h"

#include "ClientPasswords.h"
#include "ServerList.h"

BmCServer::BmCServer(QObject *parent) : QAbstractTableModel(parent) {}

BmCServer::~BmCServer() = default;

void BmCServer::setServerList(ServerList *serverList)
{
    // Leaves the rows as they were; update() must follow for the table to show the new list.
    list = serverList;
}

void BmCServer::update()
{
    beginResetModel();
    // Taken between the begin and end of the reset, so that views drop their old indexes before
    // the row count changes. Without a list the table is empty.
    servers = list ? list->hosts().keys() : QList<quint8>();
    rows = int(servers.size());
    endResetModel();
}

int BmCServer::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows;
}

int BmCServer::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columns;
}

QVariant BmCServer::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    static const QStringList texts{QStringLiteral("№"), QStringLiteral("Описание сервера"),
                                   QStringLiteral("Адрес сервера"), QStringLiteral("Порт"),
                                   QStringLiteral("Пароль")};
    // A section past the last title gives an empty string.
    return texts.value(section);
}

QVariant BmCServer::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !list)
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QVariant();
    const quint8 server = serverAt(index.row());
    switch (index.column()) {
    case 0:
        return QString::number(server);
    case 1:
        return list->names().value(server);
    case 2:
        return list->hosts().value(server);
    case 3:
        return QString::number(list->ports().value(server, 0));
    case 4:
        // The stars stand there whether or not a password is set, and the editor opens empty, so
        // the stored digest never reaches a view.
        return role == Qt::DisplayRole ? QStringLiteral("***") : QString();
    default:
        return QVariant();
    }
}

bool BmCServer::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || !list)
        return false;
    const quint8 server = serverAt(index.row());
    // Number 0 is refused before anything is written, so no entry is made under it.
    if (server == 0)
        return false;
    switch (index.column()) {
    case 1:
        list->names().insert(server, value.toString());
        break;
    case 2:
        list->hosts().insert(server, value.toString());
        break;
    case 3: {
        // Checked before any narrowing: 70000 is no port, not port 4464.
        bool ok = false;
        const uint port = value.toString().trimmed().toUInt(&ok);
        // Text that is not a whole number, such as "80a", is refused here too; returning early
        // leaves the old port, the edited mark and the views untouched.
        if (!ok || port < ServerList::lowestPort || port > ServerList::highestPort)
            return false;
        list->ports().insert(server, quint16(port));
        break;
    }
    case 4:
        // Only the digest of the typed text is kept in the list.
        list->passwords().insert(server, ClientPasswords::digest(value.toString()));
        break;
    default:
        return false;
    }
    // Reached only when a value was stored; every refusal has returned before.
    list->markEdited();
    emit dataChanged(index, index);
    return true;
}

Qt::ItemFlags BmCServer::flags(const QModelIndex &index) const
{
    Qt::ItemFlags result = QAbstractTableModel::flags(index);
    // Column 0 stays read-only because the server number is the key under which the other columns
    // are stored.
    if (index.isValid() && index.column() >= 1 && index.column() < columns)
        result |= Qt::ItemIsEditable;
    return result;
}
