#pragma once

#include <QGraphicsView>

namespace TorvSetup {

// The view of one plan on the plans page (a tab of its own). Each time it is shown, its plan scene
// (bmScene) has its picture loaded and its scene rect up to date first, so that the view shows the
// whole plan with its scroll bars from the first paint on, the first showing after a start included.
class PlanView : public QGraphicsView
{
    Q_OBJECT
public:
    explicit PlanView(QWidget *parent = nullptr);
    ~PlanView() override;

protected:
    void showEvent(QShowEvent *event) override;
};

} // namespace TorvSetup
