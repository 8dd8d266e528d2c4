/*
 * Builds a card row with a bold title, a subtitle wrapped to at most four lines and a compact
 * switch, and fills all three from SftpAutoUpload in refresh. Refresh runs at construction, on
 * every changed() signal and after every toggle, so the texts and the check state are rewritten
 * from the model rather than kept from the click. A click on the row goes through the switch's
 * click, so it reaches the same toggled handler as a direct toggle.
 */
#include "widgets/files/auto_upload_switch_row.h"

#include "files/sftp_auto_upload.h"
#include "theme/colors.h"
#include "widgets/common/elided_label.h"
#include "widgets/common/switch_button.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace corvane {

namespace {

constexpr int kSubtitleMaxLines = 4;
constexpr qreal kSubtitlePixelSize = 11.5;

// HexArgb keeps the alpha in the colour name, as #AARRGGBB, so the style sheets get translucent
// theme colours right.
QString cssColor(QRgb rgb) {
    return QColor::fromRgba(rgb).name(QColor::HexArgb);
}

} // namespace

AutoUploadSwitchRow::AutoUploadSwitchRow(SftpAutoUpload& autoUpload, QWidget* parent)
    : QFrame(parent), m_autoUpload(&autoUpload), m_title(new QLabel(this)),
      m_subtitle(new ElidedLabel(kSubtitleMaxLines, this)), m_switch(new SwitchButton(this)) {
    setObjectName(QStringLiteral("autoUploadRow"));
    setStyleSheet(QStringLiteral("#autoUploadRow { background: %1; border-radius: 10px; }")
                      .arg(cssColor(colors::card)));
    setCursor(Qt::PointingHandCursor);

    m_title->setTextFormat(Qt::PlainText);
    m_title->setStyleSheet(
        QStringLiteral("color: %1; font-size: 13px; font-weight: 600; background: transparent;")
            .arg(cssColor(colors::text)));
    QFont subtitleFont = m_subtitle->font();
    // Converts the 11.5 px size to points for this widget's logical DPI: at 96 DPI that is 11.5 ×
    // 72 / 96 ≈ 8.6 pt, which renders at 11.5 px again.
    subtitleFont.setPointSizeF(kSubtitlePixelSize * 72.0 / logicalDpiY());
    m_subtitle->setFont(subtitleFont);
    m_subtitle->setColor(QColor::fromRgba(colors::muted));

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

    // Toggled, not clicked: an assistive tool's toggle action flips the switch without a click.
    connect(m_switch, &QAbstractButton::toggled, this, [this](bool on) {
        // The model is only called when the wanted state differs from the current one. When
        // refresh resets the switch after a failed change, the toggled signal that follows matches
        // the model and so triggers nothing further.
        if (m_autoUpload && on != m_autoUpload->autoUploadEnabled()) {
            if (on)
                m_autoUpload->enableAutoUpload();
            else
                m_autoUpload->disableAutoUpload();
        }
        refresh(); // the switch always shows what Auto Upload is, also when turning on failed
    });
    connect(&autoUpload, &SftpAutoUpload::changed, this, &AutoUploadSwitchRow::refresh);
    refresh();
}

QAbstractButton* AutoUploadSwitchRow::switchButton() const {
    return m_switch;
}

QString AutoUploadSwitchRow::titleText() const {
    return m_title->text();
}

QString AutoUploadSwitchRow::subtitleText() const {
    return m_subtitle->text();
}

void AutoUploadSwitchRow::refresh() {
    // The model is held through a QPointer, so once it is destroyed the row simply keeps its last
    // texts and state.
    if (!m_autoUpload)
        return;
    const QString title = m_autoUpload->switchTitle();
    const QString subtitle = m_autoUpload->switchSubtitle();
    m_title->setText(title);
    m_subtitle->setText(subtitle);
    m_switch->setChecked(m_autoUpload->autoUploadEnabled());
    m_switch->setAccessibleName(title);
    m_switch->setAccessibleDescription(subtitle);
}

void AutoUploadSwitchRow::mouseReleaseEvent(QMouseEvent* event) {
    // Only a left-button release that still lies inside the row counts, so pressing and then
    // moving off the row before releasing does not toggle.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        m_switch->click();
    QFrame::mouseReleaseEvent(event);
}

} // namespace corvane
