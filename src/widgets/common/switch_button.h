#pragma once
#include <QAbstractButton>

namespace corvane {

// An on/off switch: a rounded track with a round thumb, accent when on.
class SwitchButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit SwitchButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {44, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace corvane
