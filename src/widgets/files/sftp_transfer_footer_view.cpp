/*
 * Draws the SFTP browser's transfer footer and its progress bar from a footer object owned
 * elsewhere. The owner sets that object with setFooter() and calls refresh() after each change.
 * refresh() copies the direction, text lines and bar fraction into child widgets and shows the
 * view, or hides it while there is nothing to show. The bar either fills to a clamped fraction or,
 * with no fraction and while visible, repaints on each tick of a looping animation that moves a
 * segment across it. Presses of Cancel and Transfers leave the view only as its two signals.
 */
#include "widgets/files/sftp_transfer_footer_view.h"

#include "files/sftp_transfer_state.h"
#include "theme/colors.h"
#include "theme/icons.h"
#include "widgets/common/elided_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace corvane {

namespace {

constexpr int kArrowSize = 18;
constexpr qreal kSweepSegment = 0.3; // the indeterminate segment's share of the bar

// The transparent background lets the footer's own painted surface show through each label.
QString labelStyle(QRgb color, int pixels) {
    return QStringLiteral("color: %1; font-size: %2px; background: transparent;")
        .arg(QColor::fromRgba(color).name())
        .arg(pixels);
}

} // namespace

// ---- progress bar ------------------------------------------------------------------------

SftpTransferProgressBar::SftpTransferProgressBar(QWidget* parent)
    : QWidget(parent), m_sweep(new QVariantAnimation(this)) {
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Transfer progress"));
    // The phase runs from 0 to 1 once every kSweepMs and loops without end (-1) until
    // updateAnimation() stops it; each new value repaints the bar.
    m_sweep->setStartValue(0.0);
    m_sweep->setEndValue(1.0);
    m_sweep->setDuration(kSweepMs);
    m_sweep->setLoopCount(-1);
    connect(m_sweep, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void SftpTransferProgressBar::setFraction(std::optional<double> fraction) {
    // Clamping comes first, so 1.7 is stored as 1 and -0.2 as 0; an empty optional stays empty and
    // makes the bar indeterminate.
    if (fraction)
        fraction = std::clamp(*fraction, 0.0, 1.0);
    // An unchanged value, including a second empty one, neither restarts the animation nor
    // repaints.
    if (fraction == m_fraction)
        return;
    m_fraction = fraction;
    updateAnimation();
    update();
}

bool SftpTransferProgressBar::isAnimating() const {
    return m_sweep->state() == QAbstractAnimation::Running;
}

void SftpTransferProgressBar::updateAnimation() {
    // The sweep runs only while someone can see it.
    const bool wanted = isIndeterminate() && isVisible();
    if (wanted && !isAnimating())
        m_sweep->start();
    else if (!wanted && isAnimating())
        m_sweep->stop();
}

// isVisible() changes around these events, so each one rechecks the sweep; a bar made
// indeterminate while hidden starts sweeping once it is shown.
void SftpTransferProgressBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateAnimation();
}

void SftpTransferProgressBar::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateAnimation();
}

void SftpTransferProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, 0, width(), height());
    const qreal radius = height() / 2.0;
    QPainterPath trackPath;
    trackPath.addRoundedRect(track, radius, radius);
    painter.fillPath(trackPath, colors::withOpacity(0xFFFFFFFF, 0.10));
    // Clipping to the rounded track trims the fill and the sweeping segment where they run past
    // its ends.
    painter.setClipPath(trackPath);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(colors::accent));
    if (m_fraction) {
        if (*m_fraction > 0)
            painter.drawRoundedRect(QRectF(0, 0, track.width() * *m_fraction, track.height()), radius,
                                    radius);
        return;
    }
    const qreal segment = track.width() * kSweepSegment;
    const qreal phase = m_sweep->currentValue().toDouble();
    // The segment travels from just off the left edge to just off the right: on a 200-px track it
    // is 60 px wide, so phase 0 puts it at -60, phase 0.5 at 70 and phase 1 at 200.
    const qreal left = -segment + phase * (track.width() + segment);
    painter.drawRoundedRect(QRectF(left, 0, segment, track.height()), radius, radius);
}

// ---- footer ------------------------------------------------------------------------------

SftpTransferFooterView::SftpTransferFooterView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SftpTransferFooter"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(6);

    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(8);
    m_arrow = new QLabel(this);
    m_arrow->setFixedSize(kArrowSize, kArrowSize);
    m_arrow->setStyleSheet(QStringLiteral("background: transparent;"));
    m_title = new ElidedLabel(1, this);
    m_title->setStyleSheet(labelStyle(colors::text, 14) + QStringLiteral(" font-weight: 600;"));
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setAccessibleName(QStringLiteral("Cancel"));
    m_cancel->setToolTip(QStringLiteral("Cancel this transfer"));
    m_cancel->setCursor(Qt::PointingHandCursor);
    m_cancel->setFlat(true);
    // The text uses the accent colour, and the muted colour once refresh() disables the button
    // while the footer is cancelling; the Transfers button copies this style sheet.
    m_cancel->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; font-size: 13px; font-weight: 600; background: transparent;"
                       " border: none; padding: 0 2px; }"
                       " QPushButton:hover { text-decoration: underline; }"
                       " QPushButton:disabled { color: %2; }")
            .arg(QColor::fromRgba(colors::accent).name(), QColor::fromRgba(colors::muted).name()));
    connect(m_cancel, &QPushButton::clicked, this, &SftpTransferFooterView::cancelRequested);
    m_queue = new QPushButton(QStringLiteral("Transfers"), this);
    m_queue->setAccessibleName(QStringLiteral("Transfers"));
    m_queue->setToolTip(QStringLiteral("Show every transfer"));
    m_queue->setCursor(Qt::PointingHandCursor);
    m_queue->setFlat(true);
    m_queue->setStyleSheet(m_cancel->styleSheet());
    connect(m_queue, &QPushButton::clicked, this, &SftpTransferFooterView::queueRequested);
    titleRow->addWidget(m_arrow);
    titleRow->addWidget(m_title, 1);
    titleRow->addWidget(m_queue);
    titleRow->addWidget(m_cancel);
    layout->addLayout(titleRow);

    m_status = new QLabel(this);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setStyleSheet(labelStyle(colors::muted, 12));
    layout->addWidget(m_status);

    m_bar = new SftpTransferProgressBar(this);
    layout->addWidget(m_bar);

    m_bytes = new QLabel(this);
    m_bytes->setTextFormat(Qt::PlainText);
    m_bytes->setAlignment(Qt::AlignHCenter);
    m_bytes->setStyleSheet(labelStyle(colors::muted, 12));
    layout->addWidget(m_bytes);

    m_moreQueued = new QLabel(this);
    m_moreQueued->setTextFormat(Qt::PlainText);
    m_moreQueued->setAlignment(Qt::AlignHCenter);
    m_moreQueued->setStyleSheet(labelStyle(colors::muted, 12));
    // Only setMoreQueued() with non-empty text shows this line.
    m_moreQueued->hide();
    layout->addWidget(m_moreQueued);

    hide(); // until a transfer is shown
}

void SftpTransferFooterView::setFooter(const SftpTransferFooter* footer) {
    m_footer = footer;
    refresh();
}

void SftpTransferFooterView::setMoreQueued(const QString& text) {
    m_moreQueued->setText(text);
    m_moreQueued->setVisible(!text.isEmpty());
}

void SftpTransferFooterView::refresh() {
    // A null footer and a footer with nothing shown both hide the view; this is the only place the
    // view shows itself again.
    if (!m_footer || !m_footer->shown()) {
        hide();
        return;
    }
    const QString arrow =
        m_footer->isUpload() ? QStringLiteral("arrow_upward") : QStringLiteral("arrow_downward");
    // The pixmap is rebuilt only when the direction changes, at the widget's device pixel ratio.
    if (arrow != m_arrowName) {
        m_arrowName = arrow;
        m_arrow->setPixmap(
            iconPixmap(arrow, QColor::fromRgba(colors::accent), kArrowSize, devicePixelRatioF()));
    }
    // With no transfer label the accessible name is cleared, so a previous transfer's label does
    // not linger.
    m_arrow->setAccessibleName(m_footer->xferLabel().value_or(QString()));
    m_title->setText(m_footer->titleLine());
    m_status->setText(m_footer->statusLine());
    m_bar->setFraction(m_footer->barFraction());
    m_bytes->setText(m_footer->byteLine());
    m_cancel->setEnabled(!m_footer->cancelling());
    show();
}

// The footer paints its own surface, which the labels' transparent backgrounds rely on, and a 1-px
// divider along its top edge.
void SftpTransferFooterView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(colors::surface));
    painter.fillRect(QRect(0, 0, width(), 1), QColor::fromRgba(colors::line));
}

} // namespace corvane
