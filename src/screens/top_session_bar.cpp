/*
 * Builds the bar shown above each rail page and the host strip below it, both drawn as flat
 * painted panels with one-pixel bottom rules. TopSessionBar lays out the hosts-column toggle,
 * title, a sideways-scrolling tab strip that ends in the "+" button, and the palette button.
 * setTabs reconciles session chips by tab id: it reuses existing chips, creates missing ones,
 * deletes stale ones, and reorders the layout only when the order changed. HostStrip keeps the
 * untruncated name and subtitle and re-elides them whenever its size changes.
 */
#include "screens/top_session_bar.h"

#include "theme/colors.h"
#include "theme/icons.h"
#include "widgets/hosts/host_status_badge.h"
#include "widgets/session/session_tab_chip.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane {

namespace {

// The tooltip doubles as the accessible name, so screen readers announce the same text users see
// on hover.
QToolButton* iconButton(const QString& iconName, const QColor& color, const QString& tip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(icon(iconName, color, 22));
    button->setIconSize(QSize(22, 22));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

TopSessionBar::TopSessionBar(QWidget* parent)
    : QWidget(parent), m_toggle(new QToolButton(this)), m_strip(new QScrollArea(this)),
      m_stripContent(new QWidget(m_strip)), m_stripLayout(new QHBoxLayout(m_stripContent)) {
    setObjectName(QStringLiteral("TopBar"));
    setFixedHeight(kHeight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 0, 10, 1);
    layout->setSpacing(8);

    m_toggle->setIconSize(QSize(22, 22));
    m_toggle->setCursor(Qt::PointingHandCursor);
    connect(m_toggle, &QToolButton::clicked, this, &TopSessionBar::toggleSidebarRequested);
    layout->addWidget(m_toggle);

    auto* title = new QLabel(QStringLiteral("Corvane"), this);
    title->setObjectName(QStringLiteral("TopBarTitle"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(16);
    titleFont.setWeight(QFont::Bold);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
    title->setFont(titleFont);
    title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700;"));
    layout->addWidget(title);
    layout->addSpacing(8);

    // The strip scrolls sideways when its tabs do not fit.
    m_strip->setWidgetResizable(true);
    m_strip->setFrameShape(QFrame::NoFrame);
    m_strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_strip->setAccessibleName(QStringLiteral("Session tabs"));
    m_strip->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
                       "QScrollBar:horizontal { height: 4px; }"));
    m_stripLayout->setContentsMargins(0, 0, 0, 0);
    m_stripLayout->setSpacing(6);
    m_plus = iconButton(QStringLiteral("add"), QColor::fromRgba(colors::muted),
                        QStringLiteral("Open session from saved host"), m_stripContent);
    m_plus->setIconSize(QSize(18, 18));
    m_plus->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 8px; padding: 5px; }"
                                         "QToolButton:hover { background: #4A5163; }")
                              .arg(QColor::fromRgba(colors::chipBackground).name()));
    connect(m_plus, &QToolButton::clicked, this, &TopSessionBar::openSessionRequested);
    // The "+" button goes in before the stretch and chips are later inserted at indexes from 0 up.
    // With two tabs the row reads chip, chip, "+", stretch, which keeps everything packed to the
    // left.
    m_stripLayout->addWidget(m_plus);
    m_stripLayout->addStretch(1);
    m_strip->setWidget(m_stripContent);
    layout->addWidget(m_strip, 1);

    m_palette = iconButton(QStringLiteral("palette"), QColor::fromRgba(colors::muted),
                           QStringLiteral("Terminal colors"), this);
    connect(m_palette, &QToolButton::clicked, this, &TopSessionBar::terminalColorsRequested);
    layout->addWidget(m_palette);
}

// The icon and tooltip name what a click will do: expand the terminal while the column is shown,
// or bring the list back while it is hidden.
void TopSessionBar::setSidebarToggle(bool onHostsPage, bool columnShown) {
    m_toggle->setVisible(onHostsPage);
    const QString iconName =
        columnShown ? QStringLiteral("open_in_full_rounded") : QStringLiteral("view_sidebar_rounded");
    const QString tip = columnShown ? QStringLiteral("Hide host list (full-width terminal)")
                                    : QStringLiteral("Show host list");
    m_toggle->setIcon(icon(iconName, QColor::fromRgba(colors::muted), 22));
    m_toggle->setToolTip(tip);
    m_toggle->setAccessibleName(tip);
}

void TopSessionBar::setTabs(const QList<TabView>& tabs) {
    QHash<QString, QPointer<SessionTabChip>> kept;
    QList<SessionTabChip*> order;
    for (const TabView& tab : tabs) {
        // QPointer yields null both for an unknown id and for a chip that has already been
        // destroyed. Either way a fresh chip is created and its signals are forwarded as the bar's
        // own.
        SessionTabChip* chip = m_chips.value(tab.tabId);
        if (!chip) {
            chip = new SessionTabChip(tab.tabId, m_stripContent);
            connect(chip, &SessionTabChip::selectRequested, this, &TopSessionBar::tabSelected);
            connect(chip, &SessionTabChip::closeRequested, this, &TopSessionBar::tabCloseRequested);
        }
        chip->setLabel(tab.label);
        chip->setSelected(tab.selected);
        kept.insert(tab.tabId, chip);
        order.append(chip);
    }
    // Chips whose ids are absent from the new list are deleted later rather than at once. The null
    // check skips entries whose chip is already gone.
    for (auto it = m_chips.cbegin(); it != m_chips.cend(); ++it) {
        if (!kept.contains(it.key()) && it.value())
            it.value()->deleteLater();
    }
    // Replacing the map drops the removed ids, so flashTab silently ignores them afterwards.
    m_chips = kept;
    // The comparison is by pointer, so calls that only change labels or selection leave the layout
    // untouched. On a change, inserting chip i at index i rebuilds the order ahead of "+". For
    // example, order [B, A] places B at 0 and A at 1.
    if (order != m_order) {
        for (int i = 0; i < order.size(); ++i)
            m_stripLayout->insertWidget(i, order[i]);
        m_order = order;
    }
    // This scrolls each selected chip into view with 8 pixels of horizontal margin. If several
    // chips are selected, the last one wins.
    for (SessionTabChip* chip : order) {
        if (chip->isSelected())
            m_strip->ensureWidgetVisible(chip, 8, 0);
    }
}

void TopSessionBar::flashTab(const QString& tabId) {
    // Nothing happens for ids never passed to setTabs, or for chips that were removed.
    if (SessionTabChip* chip = m_chips.value(tabId))
        chip->flash();
}

QList<SessionTabChip*> TopSessionBar::chips() const {
    return m_order;
}

void TopSessionBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(colors::surface));
    // This draws the bottom rule in the last pixel row of kHeight. The layout's bottom margin of 1
    // keeps the children off it.
    painter.fillRect(QRect(0, height() - 1, width(), 1), QColor::fromRgba(colors::line));
}

HostStrip::HostStrip(QWidget* parent)
    : QWidget(parent), m_name(new QLabel(this)), m_subtitle(new QLabel(this)),
      m_badge(new HostStatusBadge(this)), m_close(nullptr) {
    setObjectName(QStringLiteral("HostStrip"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 8, 10, 9);
    layout->setSpacing(10);
    auto* server = new QLabel(this);
    server->setPixmap(
        iconPixmap(QStringLiteral("dns_rounded"), QColor::fromRgba(colors::accent), 18, devicePixelRatioF()));
    layout->addWidget(server);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(1);
    m_name->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: 600;"));
    m_subtitle->setStyleSheet(
        QStringLiteral("font-size: 12px; color: %1;").arg(QColor::fromRgba(colors::muted).name()));
    // Elided by hand to the width the layout gives them, so long names never widen the strip.
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(m_name);
    texts->addWidget(m_subtitle);
    layout->addLayout(texts, 1);
    layout->addWidget(m_badge);
    // The close button sends only closeTabRequested; deciding which tab to close is left to the
    // receiver.
    m_close = iconButton(QStringLiteral("link_off_outlined"), QColor(0xBD, 0xBD, 0xBD),
                         QStringLiteral("Close this tab"), this);
    connect(m_close, &QToolButton::clicked, this, &HostStrip::closeTabRequested);
    layout->addWidget(m_close);
}

void HostStrip::setHost(const HostProfile& host, std::optional<HostSessionState> badge) {
    m_fullName = host.name();
    m_fullSubtitle = host.displaySubtitle();
    m_badge->setState(badge);
    elide();
}

void HostStrip::elide() {
    // The floor of 40 pixels keeps text readable before the first layout pass, when the label may
    // still have no width. The subtitle reuses the name's width because both share one column.
    const int width = qMax(40, m_name->width());
    m_name->setText(m_name->fontMetrics().elidedText(m_fullName, Qt::ElideRight, width));
    m_subtitle->setText(m_subtitle->fontMetrics().elidedText(m_fullSubtitle, Qt::ElideRight, width));
    m_name->setToolTip(m_fullName);
}

// The labels ignore their text width, so their width only changes through layout. Eliding again
// after each resize keeps the shown text fitted to that width.
void HostStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elide();
}

void HostStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(colors::windowBackground));
    painter.fillRect(QRect(0, height() - 1, width(), 1), QColor::fromRgba(colors::line));
}

} // namespace corvane
