/*
 * A tab chip for the top bar. restyle recolours the icon, the close button and the label for the
 * selected state and elides the label. paintEvent draws only the rounded background. Clicks become
 * selectRequested or closeRequested, each carrying the chip's tab id. setLabel keeps the full text
 * for the tooltip and accessible name, while the shown text is cut to kMaxLabelWidth.
 */
#include "widgets/session/session_tab_chip.h"

#include "theme/colors.h"
#include "theme/icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>

namespace corvane {

SessionTabChip::SessionTabChip(QString tabId, QWidget* parent)
    : QWidget(parent), m_tabId(std::move(tabId)), m_icon(new QLabel(this)), m_label(new QLabel(this)),
      m_close(new QToolButton(this)) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedHeight(34);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 6, 6, 6);
    layout->setSpacing(6);
    layout->addWidget(m_icon);
    layout->addWidget(m_label);
    m_close->setToolTip(QStringLiteral("Close tab"));
    m_close->setAccessibleName(QStringLiteral("Close tab"));
    m_close->setIconSize(QSize(16, 16));
    m_close->setStyleSheet(QStringLiteral("QToolButton { padding: 1px; border-radius: 6px; }"));
    layout->addWidget(m_close);
    // A click on the close button emits closeRequested with this chip's id.
    connect(m_close, &QToolButton::clicked, this, [this] { emit closeRequested(m_tabId); });
    // Runs once here so the icons and the label font are in place before any label is set.
    restyle();
}

void SessionTabChip::setLabel(const QString& label) {
    m_fullLabel = label;
    setAccessibleName(label);
    setToolTip(label);
    restyle();
}

void SessionTabChip::setSelected(bool selected) {
    if (m_selected == selected)
        return;
    m_selected = selected;
    restyle();
}

void SessionTabChip::restyle() {
    const QColor color = QColor::fromRgba(m_selected ? colors::accent : colors::muted);
    m_icon->setPixmap(iconPixmap(QStringLiteral("terminal_rounded"), color, 16, devicePixelRatioF()));
    m_close->setIcon(icon(QStringLiteral("close"), color, 16));
    QFont font = m_label->font();
    font.setPixelSize(14);
    font.setWeight(m_selected ? QFont::Bold : QFont::Medium);
    m_label->setFont(font);
    // The style sheet sets the same size and weight as the font above, 700 when selected and 500
    // otherwise, and the state's colour.
    m_label->setStyleSheet(QStringLiteral("color: %1; font-size: 14px; font-weight: %2;")
                               .arg(color.name())
                               .arg(m_selected ? 700 : 500));
    // Elided with the font just set, so a label wider than 160 px ends in an ellipsis; the tooltip
    // and accessible name still carry m_fullLabel.
    m_label->setText(QFontMetrics(font).elidedText(m_fullLabel, Qt::ElideRight, kMaxLabelWidth));
    update();
}

void SessionTabChip::flash() {
    m_flashing = true;
    update();
    QTimer::singleShot(kFlashMs, this, [this] {
        m_flashing = false;
        update();
    });
}

void SessionTabChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    QColor fill =
        m_selected ? colors::withOpacity(colors::accent, 0.14) : QColor::fromRgba(colors::chipBackground);
    // While flashing, this fill replaces both the selected and the idle fill.
    if (m_flashing)
        fill = colors::withOpacity(colors::accent, 0.45);
    painter.fillPath(path, fill);
}

void SessionTabChip::mouseReleaseEvent(QMouseEvent* event) {
    // Selects only when the left button is released inside the chip, so dragging off before
    // releasing does nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit selectRequested(m_tabId);
    QWidget::mouseReleaseEvent(event);
}

} // namespace corvane
