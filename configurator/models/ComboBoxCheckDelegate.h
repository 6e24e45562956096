#pragma once

#include "CheckBoxDelegate.h"

#include <QStyledItemDelegate>

#include <optional>

// Edits a cell that holds a set of 8-bit numbers by ticking entries "[n] text" in a drop-down list.
// The model gives the entries as a QStringList in its edit role and the ticked numbers in its display
// role ("1, 2" or "1,2") or, when the cell shows words instead, in tickedRole; and it receives the ticked
// numbers in its edit role, joined by ", " in the order of the entries ("" when none is ticked).
//
// A number is an unsigned decimal of at most 16 bits of which the low 8 bits count ("[300]" is 44);
// anything else is no number: an entry without one is not offered, a display part without one ticks
// nothing. Each offered row is read back by its own number, so an entry left out never shifts the ticks
// of the entries after it.
class ComboBoxCheckDelegate : public QStyledItemDelegate
{
public:
    // The role of a cell's ticked numbers where its display role shows something else.
    static constexpr int tickedRole = Qt::UserRole + 1;

    explicit ComboBoxCheckDelegate(QObject *parent = nullptr);
    ~ComboBoxCheckDelegate() override;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;

    // The number of one display part; none when the part is no number.
    static std::optional<quint8> number(const QString &text);
    // The number of an entry: the text from its second character up to the first "]" found from its
    // third character on; none when there is no such "]" or the text between is no number.
    static std::optional<quint8> entryNumber(const QString &entry);

private:
    CheckBoxDelegate *rowDelegate;
};
