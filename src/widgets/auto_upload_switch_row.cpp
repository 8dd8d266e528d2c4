/*
 * Implements the Auto Upload row and the clamped subtitle label it uses. ClampedTextLabel wraps
 * its text with QTextLayout into a limited number of lines, and the same visibleLines() result
 * drives heightForWidth(), sizeHint() and painting, so the height a layout reserves matches what
 * is drawn. AutoUploadSwitchRow builds a card with a title, the clamped subtitle and a switch. A
 * click on the switch, or a release anywhere on the row forwarded as a click, turns SftpAutoUpload
 * on or off. refresh() then re-reads the title, subtitle and state, and it also runs on
 * SftpAutoUpload's changed() signal.
 */
#include "widgets/auto_upload_switch_row.h"

#include "theme/colors.h"
#include "widgets/sftp_auto_upload.h"
#include "widgets/switch_button.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace corvane {

namespace {

constexpr int kSubtitleMaxLines = 4;
// A size in pixels, converted to points in the constructor because QFont takes point sizes here.
constexpr qreal kSubtitlePixelSize = 11.5;

// HexArgb yields "#AARRGGBB", so the colour's alpha carries into the style sheets.
QString cssColor(QRgb rgb) { return QColor::fromRgba(rgb).name(QColor::HexArgb); }

} // namespace

ClampedTextLabel::ClampedTextLabel(int maxLines, QWidget* parent) : QWidget(parent), m_maxLines(maxLines) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // With height-for-width set, layouts ask heightForWidth() for the wrapped height instead of
    // relying on sizeHint() alone.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ClampedTextLabel::setText(const QString& text) {
    // Unchanged text returns early and skips a relayout and repaint.
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

QStringList ClampedTextLabel::visibleLines(int width) const {
    if (width < 0)
        width = this->width();
    // The default -1 means the current width, and the floor of 1 keeps setLineWidth() from getting
    // zero or a negative width.
    width = std::max(width, 1);
    QStringList out;
    // Empty text gives no lines, so heightForWidth() returns 0.
    if (m_text.isEmpty())
        return out;
    QTextLayout layout(m_text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // With a limit of 4, lines one to three are taken as laid out; the fourth takes everything
        // from its start onward and is elided to the width.
        if (out.size() == m_maxLines - 1) {
            // The last line allowed takes the whole rest, cut with an ellipsis if too long.
            out.append(fontMetrics().elidedText(m_text.mid(line.textStart()).trimmed(), Qt::ElideRight, width));
            break;
        }
        // trimmed() drops the space left at each wrap point.
        out.append(m_text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return out;
}

int ClampedTextLabel::heightForWidth(int width) const {
    // Three lines at a line spacing of 15 give a height of 45.
    return static_cast<int>(visibleLines(width).size()) * fontMetrics().lineSpacing();
}

QSize ClampedTextLabel::sizeHint() const {
    // The preferred width is the text on one line plus one pixel, capped at 320, so a long
    // subtitle asks to wrap at 320.
    const int width = std::min(fontMetrics().horizontalAdvance(m_text) + 1, 320);
    return {width, heightForWidth(width)};
}

QSize ClampedTextLabel::minimumSizeHint() const { return {40, fontMetrics().lineSpacing()}; }

void ClampedTextLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics metrics = fontMetrics();
    // The first baseline sits one ascent below the top, and each further line is one line spacing
    // lower.
    int y = metrics.ascent();
    for (const QString& line : visibleLines()) {
        painter.drawText(QPoint(0, y), line);
        y += metrics.lineSpacing();
    }
}

AutoUploadSwitchRow::AutoUploadSwitchRow(SftpAutoUpload& autoUpload, QWidget* parent)
    : QFrame(parent), m_autoUpload(&autoUpload), m_title(new QLabel(this)),
      m_subtitle(new ClampedTextLabel(kSubtitleMaxLines, this)), m_switch(new SwitchButton(this)) {
    setObjectName(QStringLiteral("autoUploadRow"));
    setStyleSheet(QStringLiteral("#autoUploadRow { background: %1; border-radius: 10px; }").arg(cssColor(colors::card)));
    setCursor(Qt::PointingHandCursor);

    m_title->setStyleSheet(
        QStringLiteral("color: %1; font-size: 13px; font-weight: 600; background: transparent;").arg(cssColor(colors::text)));
    QFont subtitleFont = m_subtitle->font();
    // Points are pixels times 72 over the DPI, so 11.5 px at 96 DPI gives 8.625 pt.
    subtitleFont.setPointSizeF(kSubtitlePixelSize * 72.0 / logicalDpiY());
    m_subtitle->setFont(subtitleFont);
    QPalette subtitlePalette = m_subtitle->palette();
    subtitlePalette.setColor(QPalette::WindowText, QColor::fromRgba(colors::muted));
    m_subtitle->setPalette(subtitlePalette);

    m_switch->setFixedSize(36, 20); // the compact form of the settings switch

    auto* text = new QVBoxLayout;
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(2);
    text->addWidget(m_title);
    text->addWidget(m_subtitle);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 10, 8);
    row->setSpacing(10);
    row->addLayout(text, 1);
    row->addWidget(m_switch, 0, Qt::AlignVCenter);

    // `on` is the switch's new checked state after the click.
    connect(m_switch, &QAbstractButton::clicked, this, [this](bool on) {
        if (m_autoUpload) {
            if (on)
                m_autoUpload->enableAutoUpload();
            else
                m_autoUpload->disableAutoUpload();
        }
        refresh(); // the switch always shows what Auto Upload is, also when turning on failed
    });
    // Changes made elsewhere, not only through this switch, update the row.
    connect(&autoUpload, &SftpAutoUpload::changed, this, &AutoUploadSwitchRow::refresh);
    refresh();
}

QAbstractButton* AutoUploadSwitchRow::switchButton() const { return m_switch; }

QString AutoUploadSwitchRow::titleText() const { return m_title->text(); }

QString AutoUploadSwitchRow::subtitleText() const { return m_subtitle->text(); }

void AutoUploadSwitchRow::refresh() {
    // The QPointer is null once SftpAutoUpload has been destroyed; the row then keeps its last
    // texts.
    if (!m_autoUpload)
        return;
    const QString title = m_autoUpload->switchTitle();
    const QString subtitle = m_autoUpload->switchSubtitle();
    m_title->setText(title);
    m_subtitle->setText(subtitle);
    m_switch->setChecked(m_autoUpload->autoUploadEnabled());
    // The switch's accessible name and description mirror the visible title and subtitle.
    m_switch->setAccessibleName(title);
    m_switch->setAccessibleDescription(subtitle);
}

void AutoUploadSwitchRow::mouseReleaseEvent(QMouseEvent* event) {
    // Only a left release that is still inside the row counts, so pressing and then moving off the
    // row cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        m_switch->click();
    QFrame::mouseReleaseEvent(event);
}

} // namespace corvane
