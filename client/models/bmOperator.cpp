/*
 * Shows one row per server connection with its address, link state and operator. setConnections
 * takes the map's keys as the row order and subscribes to the connections; data goes from row to
 * server index to connection and reads the current values there. A connection's signal therefore
 * only has to repaint the row of its server.
 */
#include "bmOperator.h"

#include "VadazClient.h"

#include <QApplication>
#include <QIcon>
#include <QStyle>

namespace {

constexpr int operatorColumns = 5;

QIcon stateIcon(bool on)
{
    // The icon comes from the application's style at each call, so a QApplication must exist by
    // then.
    return QApplication::style()->standardIcon(on ? QStyle::SP_DialogApplyButton
                                                  : QStyle::SP_DialogCancelButton);
}

} // namespace

bmOperator::bmOperator(QObject *parent) : QAbstractTableModel(parent) {}

bmOperator::~bmOperator() = default;

int bmOperator::rowCount(const QModelIndex &parent) const
{
    // A table: no row has children.
    return parent.isValid() ? 0 : rows;
}

int bmOperator::columnCount(const QModelIndex &) const
{
    return operatorColumns;
}

QVariant bmOperator::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    static const QStringList texts = {QStringLiteral("№"), QStringLiteral("Сервер"), QStringLiteral("Адрес"),
                                      QStringLiteral("Подключение"), QStringLiteral("Авторизация оператора")};
    return texts.value(section);
}

void bmOperator::setConnections(const QMap<quint8, VadazClient *> *map)
{
    beginResetModel();
    // The map is kept by pointer, not copied, so it must stay alive as long as the model reads it.
    links = map;
    // Keys come in ascending order and are taken once: a server added to the map later has no row
    // until setConnections runs again.
    servers = links ? links->keys() : QList<quint8>();
    rows = int(servers.size());
    if (links) {
        for (VadazClient *link : *links) {
            if (!link)
                continue;
            // The unique connection keeps a second call with the same links from running the slot
            // twice per signal.
            connect(link, &VadazClient::signalChangedStateAccess, this, &bmOperator::slotChangedStateAccess,
                    Qt::UniqueConnection);
            connect(link, &VadazClient::signalChangedConnection, this, &bmOperator::slotChangedStateAccess,
                    Qt::UniqueConnection);
        }
    }
    endResetModel();
}

QVariant bmOperator::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() >= operatorColumns)
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return index.column() <= 2 ? QVariant(int(Qt::AlignCenter)) : QVariant();
    const quint8 server = servers.value(index.row(), 0);
    // A server no longer in the map yields a null link; its row stays, with empty cells.
    const VadazClient *link = links ? links->value(server) : nullptr;
    if (!link)
        return QVariant();
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case 0:
            return QString::number(server);
        case 1:
            return link->serverName();
        case 2:
            return QStringLiteral("%1:%2").arg(link->peerAddress().toString()).arg(link->peerPort());
        case 3:
            return link->isEstablished() ? QStringLiteral("Подключен") : QStringLiteral("Не подключен");
        // Only column 4 gets here, since higher columns were turned away at the top.
        default:
            return link->operatorName();
        }
    }
    if (role == Qt::DecorationRole) {
        if (index.column() == 3)
            return stateIcon(link->isEstablished());
        if (index.column() == 4)
            return stateIcon(!link->operatorName().isEmpty());
    }
    return QVariant();
}

void bmOperator::slotChangedStateAccess(uchar server)
{
    // A server without a row gives -1 and its signal is ignored.
    const qsizetype row = servers.indexOf(quint8(server));
    if (row < 0)
        return;
    // No roles are named, so views fetch the texts and the icons again.
    emit dataChanged(index(int(row), 0), index(int(row), operatorColumns - 1));
}
