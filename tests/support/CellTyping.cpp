#include "CellTyping.h"

#include <QAbstractItemView>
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
    QTest::keyClick(editor, Qt::Key_Return);
    // The delegate commits and closes the editor once the event loop runs.
    return QTest::qWaitFor([&editor] { return editor.isNull(); });
}
