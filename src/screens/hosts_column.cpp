#include "screens/hosts_column.h"

#include "theme/colors.h"
#include "theme/icons.h"
#include "widgets/placeholder_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace corvane {

namespace {
enum Roles { NameRole = Qt::UserRole + 1, SubtitleRole, IdRole };
constexpr int kCardGap = 10;
} // namespace

void HostListModel::setHosts(QList<HostProfile> hosts) {
    beginResetModel();
    m_hosts = std::move(hosts);
    endResetModel();
}

int HostListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_hosts.size());
}

QVariant HostListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_hosts.size())
        return {};
    const HostProfile& host = m_hosts[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case NameRole: return host.name();
    case SubtitleRole: return host.displaySubtitle();
    case IdRole: return host.id();
    default: return {};
    }
}

QSize HostCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), kCardHeight + kCardGap};
}

void HostCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -kCardGap - 0.5);
    QPainterPath cardPath;
    cardPath.addRoundedRect(card, 12, 12);
    painter->fillPath(cardPath, QColor::fromRgba(colors::card));
    painter->setPen(QPen(QColor::fromRgba(colors::line), 1));
    painter->drawPath(cardPath);
    if (option.state & QStyle::State_MouseOver)
        painter->fillPath(cardPath, QColor(255, 255, 255, 8));

    const QRectF tile(card.left() + 14, card.center().y() - 22, 44, 44);
    QPainterPath tilePath;
    tilePath.addRoundedRect(tile, 10, 10);
    painter->fillPath(tilePath, QColor::fromRgba(colors::windowBackground));
    painter->drawPath(tilePath);
    const QPixmap server = iconPixmap(QStringLiteral("dns_rounded"), QColor::fromRgba(colors::muted), 26,
                                      painter->device()->devicePixelRatioF());
    painter->drawPixmap(QPointF(tile.center().x() - 13, tile.center().y() - 13), server);

    const qreal textLeft = tile.right() + 14;
    const qreal textWidth = card.right() - 14 - textLeft;
    QFont nameFont = option.font;
    nameFont.setPixelSize(14);
    nameFont.setWeight(QFont::DemiBold);
    painter->setFont(nameFont);
    painter->setPen(QColor::fromRgba(colors::text));
    const QString name = QFontMetrics(nameFont).elidedText(index.data(NameRole).toString(), Qt::ElideRight,
                                                           static_cast<int>(textWidth));
    painter->drawText(QRectF(textLeft, card.top() + 15, textWidth, 20), Qt::AlignLeft | Qt::AlignVCenter, name);

    QFont subFont = option.font;
    subFont.setPixelSize(12);
    painter->setFont(subFont);
    painter->setPen(QColor::fromRgba(colors::muted));
    const QString subtitle = QFontMetrics(subFont).elidedText(index.data(SubtitleRole).toString(), Qt::ElideRight,
                                                              static_cast<int>(textWidth));
    painter->drawText(QRectF(textLeft, card.top() + 37, textWidth, 18), Qt::AlignLeft | Qt::AlignVCenter, subtitle);
    painter->restore();
}

HostsColumn::HostsColumn(QWidget* parent)
    : QWidget(parent), m_search(new QLineEdit(this)), m_list(new QListView(this)), m_model(new HostListModel(this)),
      m_body(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("HostsColumn"));
    setFixedWidth(kWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* toolbar = new QWidget(this);
    auto* toolbarLayout = new QVBoxLayout(toolbar);
    toolbarLayout->setContentsMargins(14, 14, 14, 12);
    toolbarLayout->setSpacing(10);
    m_search->setPlaceholderText(QStringLiteral("Find a host or user@hostname…"));
    m_search->setAccessibleName(QStringLiteral("Find a host or user@hostname…"));
    m_search->addAction(icon(QStringLiteral("search"), QColor::fromRgba(colors::muted), 20), QLineEdit::LeadingPosition);
    m_search->setClearButtonEnabled(false);
    toolbarLayout->addWidget(m_search);
    connect(m_search, &QLineEdit::textChanged, this, &HostsColumn::searchTextChanged);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    auto* newHost = new QPushButton(icon(QStringLiteral("add"), QColor::fromRgba(colors::onAccent), 18),
                                    QStringLiteral("New host"), toolbar);
    newHost->setProperty("variant", "filled");
    connect(newHost, &QPushButton::clicked, this, &HostsColumn::newHostRequested);
    auto* look = new QPushButton(icon(QStringLiteral("terminal_rounded"), QColor::fromRgba(colors::muted), 18),
                                 QStringLiteral("Terminal look"), toolbar);
    look->setProperty("variant", "outlined");
    connect(look, &QPushButton::clicked, this, &HostsColumn::terminalLookRequested);
    buttons->addWidget(newHost);
    buttons->addWidget(look);
    buttons->addStretch(1);
    toolbarLayout->addLayout(buttons);
    layout->addWidget(toolbar);
    layout->addWidget(makeLine(Qt::Horizontal, this));

    // Cards
    m_list->setModel(m_model);
    m_list->setItemDelegate(new HostCardDelegate(m_list));
    m_list->setUniformItemSizes(true);
    m_list->setMouseTracking(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setAccessibleName(QStringLiteral("Saved hosts"));
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; padding: 12px 12px 0 12px; }"));
    connect(m_list, &QListView::clicked, this,
            [this](const QModelIndex& index) { emit hostActivated(index.data(IdRole).toString()); });
    m_body->addWidget(m_list);

    // "No hosts yet"
    auto* empty = new QWidget(this);
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch(1);
    auto* emptyTitle = new QLabel(QStringLiteral("No hosts yet"), empty);
    emptyTitle->setAlignment(Qt::AlignHCenter);
    emptyTitle->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600;"));
    auto* emptyNote = new QLabel(QStringLiteral("Create a host to connect via SSH and SFTP."), empty);
    emptyNote->setAlignment(Qt::AlignHCenter);
    emptyNote->setWordWrap(true);
    emptyNote->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(colors::muted).name()));
    auto* emptyButton = new QPushButton(icon(QStringLiteral("add"), QColor::fromRgba(colors::onAccent), 18),
                                        QStringLiteral("New host"), empty);
    emptyButton->setProperty("variant", "filled");
    connect(emptyButton, &QPushButton::clicked, this, &HostsColumn::newHostRequested);
    emptyLayout->addWidget(emptyTitle);
    emptyLayout->addSpacing(6);
    emptyLayout->addWidget(emptyNote);
    emptyLayout->addSpacing(14);
    emptyLayout->addWidget(emptyButton, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(1);
    m_body->addWidget(empty);

    // "No hosts match your search."
    auto* noMatch = new QLabel(QStringLiteral("No hosts match your search."), this);
    noMatch->setAlignment(Qt::AlignCenter);
    noMatch->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(colors::muted).name()));
    m_body->addWidget(noMatch);

    layout->addWidget(m_body, 1);
}

void HostsColumn::setHosts(const QList<HostProfile>& filtered, bool storeIsEmpty) {
    m_model->setHosts(filtered);
    m_body->setCurrentIndex(storeIsEmpty ? 1 : (filtered.isEmpty() ? 2 : 0));
}

void HostsColumn::setSearchText(const QString& text) {
    if (m_search->text() != text)
        m_search->setText(text);
}

int HostsColumn::shownState() const {
    return m_body->currentIndex();
}

void HostsColumn::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(colors::surface));
}

} // namespace corvane
