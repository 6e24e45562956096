#pragma once

#include <QModelIndex>
#include <QPointer>
#include <QString>

class QAbstractItemView;
class QComboBox;
class QWidget;

// Edits a cell as a user does: makes it current, opens its line editor, replaces the text key by key
// (Cyrillic letters too) and presses Return; true once the delegate has committed the text and closed
// the editor. False when the cell opens no line editor.
bool typeIntoCell(QAbstractItemView *view, const QModelIndex &index, const QString &text);

// Opens the cell's drop-down editor as a double click does; null when the cell opens none.
QComboBox *openComboInCell(QAbstractItemView *view, const QModelIndex &index);
// Presses Return in an open editor, as a user ends an edit; true once the delegate has committed and
// closed it.
bool commitEditor(QWidget *editor);
