#pragma once
// The status badge of a host: a mark, a 6-unit gap and a text, one look per state.
#include "models/host_session_state.h"

#include <QColor>
#include <QTimer>
#include <QWidget>

class QPainter;

namespace corvane {

struct BadgeLook {
    QString text;
    QColor textColor;
    QColor markColor;
    bool bold = false;
};

BadgeLook hostStatusBadgeLook(HostSessionState state);

// Paints the badge with its left edge at `origin.x()` and centred on `origin.y()`;
// `spinAngle` turns the "connecting" ring. Returns the width used.
int paintHostStatusBadge(QPainter& painter, QPointF origin, HostSessionState state, qreal spinAngle);

// The badge as a widget (the host strip's); spins by itself while connecting.
class HostStatusBadge : public QWidget {
    Q_OBJECT
public:
    explicit HostStatusBadge(QWidget* parent = nullptr);
    void setState(std::optional<HostSessionState> state);
    std::optional<HostSessionState> state() const { return m_state; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<HostSessionState> m_state;
    QTimer m_spin;
    qreal m_angle = 0;
};

} // namespace corvane
