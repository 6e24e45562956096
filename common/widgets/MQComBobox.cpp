/*
 * Emits the signal first, then lets QComboBox handle the press as usual.
 */
#include "MQComBobox.h"

MQComBobox::MQComBobox(QWidget *parent) : QComboBox(parent) {}

MQComBobox::~MQComBobox() = default;

void MQComBobox::mousePressEvent(QMouseEvent *event)
{
    emit signalMousePressEvent();
    QComboBox::mousePressEvent(event);
}
