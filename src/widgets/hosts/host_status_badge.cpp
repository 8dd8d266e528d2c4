/*
 * Maps each host session state to a look (text, two colours, weight) and paints it as a small mark
 * followed by a label. The free painter function draws onto any painter, and the widget calls it
 * from paintEvent. The widget holds an optional state. With no state it is hidden and sizes to
 * zero. While the state is connecting, a 16 ms timer advances the ring angle by 6 degrees per tick
 * and repaints, so one turn takes 60 ticks, about 960 ms.
 */
#include "widgets/hosts/host_status_badge.h"

#include "theme/colors.h"
#include "theme/icons.h"

#include <QPainter>

namespace corvane {

namespace {
constexpr int kMarkSize = 7;
constexpr int kGap = 6;
constexpr int kTextPixelSize = 11;

// Copies the base font so its family is kept and only size and weight are forced; sizeHint and
// painting both use it, so measured and drawn text agree.
QFont badgeFont(const QFont& base, bool bold) {
    QFont font = base;
    font.setPixelSize(kTextPixelSize);
    font.setWeight(bold ? QFont::DemiBold : QFont::Medium);
    return font;
}
} // namespace

// Each enumerator returns from the switch; the empty look after it is reached only for a value
// outside them and gives empty text with invalid colours.
BadgeLook hostStatusBadgeLook(HostSessionState state) {
    switch (state) {
    case HostSessionState::connecting:
        return {QStringLiteral("Connecting"), QColor(0xFF, 0xE0, 0x82), QColor(0xFF, 0xD5, 0x4F), false};
    case HostSessionState::connected:
        return {QStringLiteral("Connected"), QColor::fromRgba(colors::accent),
                QColor::fromRgba(colors::accent), true};
    case HostSessionState::disconnected:
        return {QStringLiteral("Ended"), QColor::fromRgba(colors::muted), QColor(0x75, 0x75, 0x75), false};
    case HostSessionState::failed:
        return {QStringLiteral("Failed"), QColor(0xEF, 0x9A, 0x9A), QColor(0xE5, 0x73, 0x73), false};
    }
    return {};
}

int paintHostStatusBadge(QPainter& painter, QPointF origin, HostSessionState state, qreal spinAngle) {
    const BadgeLook look = hostStatusBadgeLook(state);
    // Saved and restored around the whole paint so the pen, brush, font and antialiasing set below
    // don't leak into the caller's painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Width of the mark column: 7 for the ring and the dot, widened to 9 for the failed icon, so
    // the text always starts kGap after whichever mark was drawn.
    int markWidth = kMarkSize;
    // A 7 px square centred on origin.y(), from y - 3.5 to y + 3.5.
    const QRectF mark(origin.x(), origin.y() - kMarkSize / 2.0, kMarkSize, kMarkSize);
    switch (state) {
    case HostSessionState::connecting: {
        painter.setPen(QPen(look.markColor, 1.2, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        // Qt arc angles are in sixteenths of a degree, counter-clockwise positive, so negating
        // makes a growing spinAngle turn the ring clockwise; e.g. 90 gives a start of -1440, and
        // the 270-degree span leaves a quarter gap.
        const int start = static_cast<int>(-spinAngle * 16);
        // Inset by 0.6, half the 1.2 pen, so the stroke stays inside the 7 px box.
        painter.drawArc(mark.adjusted(0.6, 0.6, -0.6, -0.6), start, 270 * 16);
        break;
    }
    case HostSessionState::connected:
    case HostSessionState::disconnected:
        painter.setPen(Qt::NoPen);
        painter.setBrush(look.markColor);
        painter.drawEllipse(mark);
        break;
    case HostSessionState::failed: {
        markWidth = 9;
        const QPixmap glyph = iconPixmap(QStringLiteral("error_outline"), look.markColor, 9,
                                         painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
        // 4.5 is half the 9 px icon, centring it on origin.y().
        painter.drawPixmap(QPointF(origin.x(), origin.y() - 4.5), glyph);
        break;
    }
    }
    const QFont font = badgeFont(painter.font(), look.bold);
    painter.setFont(font);
    painter.setPen(look.textColor);
    const QFontMetricsF metrics(font);
    const qreal textX = origin.x() + markWidth + kGap;
    painter.drawText(QRectF(textX, origin.y() - metrics.height() / 2,
                            metrics.horizontalAdvance(look.text) + 2, metrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, look.text);
    painter.restore();
    // Matches what was drawn; e.g. connected is 7 + 6 + text advance + 2.
    return static_cast<int>(markWidth + kGap + metrics.horizontalAdvance(look.text) + 2);
}

HostStatusBadge::HostStatusBadge(QWidget* parent) : QWidget(parent) {
    m_spin.setInterval(16);
    connect(&m_spin, &QTimer::timeout, this, [this] {
        m_angle = std::fmod(m_angle + 6.0, 360.0);
        update();
    });
    // Stays hidden until setState receives a value.
    hide();
}

void HostStatusBadge::setState(std::optional<HostSessionState> state) {
    m_state = state;
    setVisible(state.has_value());
    setAccessibleName(state ? hostStatusBadgeLook(*state).text : QString());
    // An empty optional compares unequal to connecting, so clearing the state also stops the spin.
    if (state == HostSessionState::connecting)
        m_spin.start();
    else
        m_spin.stop();
    // The text, and so the width, changes with the state, so layouts must query sizeHint again.
    updateGeometry();
    update();
}

QSize HostStatusBadge::sizeHint() const {
    if (!m_state)
        return {0, 0};
    const BadgeLook look = hostStatusBadgeLook(*m_state);
    const QFontMetrics metrics(badgeFont(font(), look.bold));
    // Reserves the 9 px failed mark and 4 px of slack for every state, so the hint is at least the
    // painted width of any state.
    return {9 + kGap + metrics.horizontalAdvance(look.text) + 4, metrics.height() + 2};
}

void HostStatusBadge::paintEvent(QPaintEvent*) {
    if (!m_state)
        return;
    QPainter painter(this);
    // The badge starts at the left edge, centred on the widget's vertical middle.
    paintHostStatusBadge(painter, QPointF(0, height() / 2.0), *m_state, m_angle);
}

} // namespace corvane
