#pragma once

#include <QComboBox>

// A combo box that announces every mouse press before it opens its list, so that its owner can refresh
// the list first (a slot connected directly runs before the list opens).
class MQComBobox : public QComboBox
{
    Q_OBJECT
public:
    explicit MQComBobox(QWidget *parent = nullptr);
    ~MQComBobox() override;

signals:
    void signalMousePressEvent();

protected:
    void mousePressEvent(QMouseEvent *event) override;
};
