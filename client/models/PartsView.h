#pragma once

#include <QModelIndex>
#include <QPointer>
#include <QTableView>

class bmParts;

// The partition grid of one console: a table without headers or scroll bars whose cells are 40 x 20
// pixels, as many columns as its width holds. It reports a click, a right click and the cell under the
// pointer per partition (console key, partition), and lets the operator select several cells to arm or
// disarm them together. It shows no menu of its own.
class PartsView : public QTableView
{
    Q_OBJECT
public:
    static constexpr int cellWidth = 40;
    static constexpr int cellHeight = 20;

    explicit PartsView(QWidget *parent = nullptr);
    ~PartsView() override;

    // Keeps the model as the grid's only when it is a bmParts; any model is shown.
    void setModel(QAbstractItemModel *model) override;
    bmParts *partsModel() const { return grid; }

signals:
    void signalClickedPart(ushort console, ushort part);
    void signalSelectedPart(ushort console, ushort part);
    // The partition under the pointer; 0 once the pointer left the view.
    void signalShowPart(ushort console, ushort part);

public slots:
    void slotClicked(const QModelIndex &index);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Lays the partitions out over the columns the width holds.
    void updateGrid();
    quint16 consoleKey() const;

    QPointer<bmParts> grid;
    // The cell last reported under the pointer (row -1 before any).
    QModelIndex lastHover;
};
