#pragma once

#include <QModelIndex>
#include <QString>

class QAbstractItemView;

// Edits a cell as a user does: makes it current, opens its line editor, replaces the text key by key
// (Cyrillic letters too) and presses Return; true once the delegate has committed the text and closed
// the editor. False when the cell opens no line editor.
bool typeIntoCell(QAbstractItemView *view, const QModelIndex &index, const QString &text);
