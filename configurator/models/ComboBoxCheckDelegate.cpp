/*
 * Edits a cell holding a set of numbers through a combo box whose popup rows are check boxes.
 * setEditorData takes the ticked numbers and the list of entries from the model and fills the box;
 * rowDelegate then lets the user change the ticks inside the box's own item data. setModelData
 * collects the ticked entries and returns their numbers as one text.
 */
#include "ComboBoxCheckDelegate.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QSet>

ComboBoxCheckDelegate::ComboBoxCheckDelegate(QObject *parent)
    : QStyledItemDelegate(parent), rowDelegate(new CheckBoxDelegate(this))
{}

ComboBoxCheckDelegate::~ComboBoxCheckDelegate() = default;

std::optional<quint8> ComboBoxCheckDelegate::number(const QString &text)
{
    bool ok = false;
    // Text that is no number from 0 to 65535 gives nothing. Of a larger number than a byte only
    // the low eight bits remain, so 260 becomes 4.
    const ushort value = text.trimmed().toUShort(&ok, 10);
    if (!ok)
        return std::nullopt;
    return quint8(value & 0xFF);
}

std::optional<quint8> ComboBoxCheckDelegate::entryNumber(const QString &entry)
{
    // The search starts at position 2 so that at least one character lies between the brackets. In
    // "[12] Hall" the bracket is found at 3, and the two characters from position 1 give 12.
    const qsizetype close = entry.indexOf(QLatin1Char(']'), 2);
    if (close < 0)
        return std::nullopt;
    return number(entry.mid(1, close - 1));
}

QWidget *ComboBoxCheckDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                             const QModelIndex &) const
{
    auto *combo = new QComboBox(parent);
    // The list view, not the combo box, takes the delegate: the combo box would not leave it to us.
    combo->view()->setItemDelegate(rowDelegate);
    // A row opens its check box as soon as it becomes current.
    combo->view()->setEditTriggers(QAbstractItemView::CurrentChanged);
    return combo;
}

void ComboBoxCheckDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *combo = qobject_cast<QComboBox *>(editor);
    if (!combo)
        return;
    QSet<quint8> ticked;
    const QVariant tickedNumbers = index.data(tickedRole);
    // A valid but empty value means nothing is ticked; only a missing one falls back to the cell's
    // text.
    const QString numbers =
        tickedNumbers.isValid() ? tickedNumbers.toString() : index.data(Qt::DisplayRole).toString();
    for (const QString &part : numbers.split(QLatin1Char(','))) {
        if (const auto n = number(part))
            ticked.insert(*n);
    }
    // A view may call this again for an open editor when the data changes, and the entries must
    // not pile up.
    combo->clear();
    for (const QString &entry : index.data(Qt::EditRole).toStringList()) {
        const auto n = entryNumber(entry);
        if (!n)
            continue;
        // addItem stores the flag under Qt::UserRole, the role the row delegate reads and
        // setModelData checks.
        combo->addItem(entry, ticked.contains(*n));
        // The closed box shows nothing: the cell shows the numbers.
        combo->setCurrentIndex(-1);
    }
}

void ComboBoxCheckDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                         const QModelIndex &index) const
{
    auto *combo = qobject_cast<QComboBox *>(editor);
    if (!combo)
        return;
    QStringList numbers;
    for (int row = 0; row < combo->count(); ++row) {
        if (!combo->itemData(row, Qt::UserRole).toBool())
            continue;
        if (const auto n = entryNumber(combo->itemText(row)))
            numbers.append(QString::number(*n));
    }
    // The edit role is not symmetric: reading it gives the list of entries, writing it takes the
    // numbers, such as "1, 4". No ticks write an empty text.
    model->setData(index, numbers.join(QStringLiteral(", ")), Qt::EditRole);
}
