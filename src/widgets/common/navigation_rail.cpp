/*
 * Builds the app's side rail: a logo, then one checkable RailButton per destination, stacked in a
 * column. The buttons sit in an exclusive QButtonGroup with ids equal to their list index. Each
 * button paints itself: a pill-shaped highlight, its icon, its label and, after Tab navigation, a
 * focus ring. NavigationRail turns a button being checked into destinationSelected(index).
 * setSelectedIndex changes the check with group signals blocked, so code that mirrors the current
 * page does not emit the signal back.
 */
#include "widgets/common/navigation_rail.h"

#include "theme/colors.h"
#include "theme/icons.h"

#include <QButtonGroup>
#include <QFocusEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace corvane {

namespace {
constexpr int kIndicatorWidth = 56;
constexpr int kIndicatorHeight = 32;
constexpr int kIconSize = 24;
} // namespace

RailButton::RailButton(const RailDestination& destination, QWidget* parent)
    : QAbstractButton(parent), m_destination(destination) {
    setCheckable(true);
    setText(destination.label);
    setAccessibleName(destination.label);
    setCursor(Qt::PointingHandCursor);
    // Tab focus only: a mouse click does not move focus to the button.
    setFocusPolicy(Qt::TabFocus);
}

QSize RailButton::sizeHint() const {
    return {NavigationRail::kWidth, 64};
}

void RailButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool selected = isChecked();
    const QColor color = QColor::fromRgba(selected ? colors::accent : colors::railUnselected);
    // The pill is centred across the button and sits 4 px from its top. At the 80 px rail width it
    // spans x 12 to 67 and y 4 to 35.
    const QRect pill((width() - kIndicatorWidth) / 2, 4, kIndicatorWidth, kIndicatorHeight);
    if (selected) {
        QPainterPath path;
        // A corner radius of half the height gives the pill fully round ends.
        path.addRoundedRect(QRectF(pill), kIndicatorHeight / 2.0, kIndicatorHeight / 2.0);
        painter.fillPath(path, colors::withOpacity(colors::accent, 0.18));
    } else if (underMouse()) {
        QPainterPath path;
        path.addRoundedRect(QRectF(pill), kIndicatorHeight / 2.0, kIndicatorHeight / 2.0);
        painter.fillPath(path, QColor(255, 255, 255, 14));
    }
    const QPixmap glyph = iconPixmap(selected ? m_destination.selectedIcon : m_destination.icon, color,
                                     kIconSize, devicePixelRatioF());
    // QRect::center rounds down: for the pill it gives (39, 19). With the +1 the 24 px icon spans
    // 28 to 51 and 8 to 31, centred on (40, 20), the pill's true middle.
    painter.drawPixmap(pill.center().x() - kIconSize / 2 + 1, pill.center().y() - kIconSize / 2 + 1, glyph);

    QFont font = painter.font();
    font.setPixelSize(12);
    font.setWeight(selected ? QFont::DemiBold : QFont::Normal);
    painter.setFont(font);
    painter.setPen(color);
    // The label's row starts 4 px below the pill's last row (35 + 4 = 39) and is centred across
    // the full button width.
    painter.drawText(QRect(0, pill.bottom() + 4, width(), 18), Qt::AlignHCenter | Qt::AlignTop,
                     m_destination.label);
    // The ring is drawn 2 px outside the pill, and only when focus came from Tab or Backtab.
    if (m_keyboardFocus && hasFocus()) {
        painter.setPen(QPen(colors::withOpacity(colors::accent, 0.6), 1));
        painter.drawRoundedRect(QRectF(pill).adjusted(-2, -2, 2, 2), 18, 18);
    }
}

void RailButton::focusInEvent(QFocusEvent* event) {
    // Any other focus reason, such as a focus change made by code, leaves the ring hidden.
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void RailButton::focusOutEvent(QFocusEvent* event) {
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
}

NavigationRail::NavigationRail(const QList<RailDestination>& destinations, QWidget* parent)
    : QWidget(parent), m_group(new QButtonGroup(this)) {
    setObjectName(QStringLiteral("NavigationRail"));
    setFixedWidth(kWidth);
    setAccessibleName(QStringLiteral("Navigation"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 14, 0, 14);
    layout->setSpacing(6);

    auto* logo = new QLabel(this);
    logo->setPixmap(iconPixmap(QStringLiteral("terminal_rounded"), QColor::fromRgba(colors::accent), 30,
                               devicePixelRatioF()));
    logo->setAlignment(Qt::AlignHCenter);
    logo->setAccessibleName(QStringLiteral("Corvane"));
    layout->addWidget(logo);
    layout->addSpacing(14);

    m_group->setExclusive(true);
    for (int i = 0; i < destinations.size(); ++i) {
        auto* button = new RailButton(destinations[i], this);
        // The id is the index in `destinations`, so checkedId and the index passed to
        // destinationSelected match the list position.
        m_group->addButton(button, i);
        m_buttons.append(button);
        layout->addWidget(button);
    }
    layout->addStretch(1);
    // Toggled, not clicked: an assistive tool's toggle action checks a button without a click.
    connect(m_group, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked)
            emit destinationSelected(id);
    });
}

void NavigationRail::setSelectedIndex(int index) {
    // With the group blocked, idToggled does not fire, so no destinationSelected is emitted. An
    // index out of range leaves the current check unchanged.
    const QSignalBlocker quiet(m_group); // showing a selection is not choosing it
    if (index >= 0 && index < m_buttons.size())
        m_buttons[index]->setChecked(true);
}

int NavigationRail::selectedIndex() const {
    // QButtonGroup returns -1 while no button is checked.
    return m_group->checkedId();
}

RailButton* NavigationRail::button(int index) const {
    // QList::value gives nullptr for an index out of range instead of failing.
    return m_buttons.value(index);
}

void NavigationRail::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(colors::surface));
}

} // namespace corvane
