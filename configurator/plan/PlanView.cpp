/*
 * Prepares the plan scene before the base class handles showing; a scene of another type is left
 * alone.
 */
#include "PlanView.h"

#include "bmScene.h"

namespace TorvSetup {

PlanView::PlanView(QWidget *parent) : QGraphicsView(parent) {}

PlanView::~PlanView() = default;

void PlanView::showEvent(QShowEvent *event)
{
    if (auto *plan = qobject_cast<bmScene *>(scene()))
        plan->preparePicture();
    QGraphicsView::showEvent(event);
}

} // namespace TorvSetup
