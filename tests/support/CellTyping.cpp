/*
 * Drives the editors of an item view with synthetic key events. The open editor is looked up among
 * the viewport's children, and committing and closing are left to the view's delegate.
 */
#include "CellTyping.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

bool typeIntoCell(QAbstractItemView *view, const QModelIndex &index, const QString &text)
{
    view->setCurrentIndex(index);
    view->edit(index);
    QPointer<QLineEdit> editor = view->viewport()->findChild<QLineEdit *>();
    if (!editor)
        return false;
    editor->selectAll();
    // QTest::keyClicks takes ASCII only.
    for (const QChar letter : text)
        QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, QString(letter), Qt::NoModifier);
    return commitEditor(editor);
}

QComboBox *openComboInCell(QAbstractItemView *view, const QModelIndex &index)
{
    view->setCurrentIndex(index);
    view->edit(index);
    return view->viewport()->findChild<QComboBox *>();
}

bool commitEditor(QWidget *editor)
{
    // The pointer turns null when the editor is deleted, which is the only sign of closing the
    // wait below checks; it gives up after the default QTest timeout.
    QPointer<QWidget> open = editor;
    if (!open)
        return false;
    QTest::keyClick(open, Qt::Key_Return);
    // The delegate commits and closes the editor once the event loop runs.
    return QTest::qWaitFor([&open] { return open.isNull(); });
}
