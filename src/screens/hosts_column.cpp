/*
 * Implements the hosts column: a search field and action buttons above a stacked body that shows a
 * list of host cards, a no-hosts page or a no-match label. HostListModel holds the HostCardInfo
 * values given to setCards, and HostCardDelegate paints each card from the model's roles. For each
 * card with open tabs, the column overlays a real QToolButton on the list viewport and moves it
 * after scrolls, resizes and layout passes. An event filter takes over the viewport's mouse input
 * and turns clicks, right clicks and long presses into signals. An accessibility factory exposes
 * each card as an item carrying the same actions.
 */
#include "screens/hosts_column.h"

#include "theme/colors.h"
#include "theme/icons.h"
#include "widgets/common/placeholder_page.h"
#include "widgets/hosts/host_status_badge.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane {

namespace {
// This is the side of the overlaid Disconnect button. On a card with tabs, the text stops this
// much plus 4 px short of the right edge, so text and button do not overlap.
constexpr int kDisconnectSize = 32;
// The list frame uses this padding on the left and top, and half of it (6 px) on the right.
constexpr int kListPadding = 12;
// This object name marks the one list the accessibility factory below replaces; any other
// QListView keeps its default interface.
const char* const kCardListName = "HostCards";

// One host card as assistive tools see it: a list item named after the host, whose press
// action opens (or focuses) the host's session and whose menu action opens its menu, as a
// click and a long press do.
class HostCardAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // The interface holds a host id, not a row. It stays tied to the same host across model resets
    // and reordering, and each query finds the row again through index().
    HostCardAccessible(HostsColumn* column, QString hostId) : m_column(column), m_hostId(std::move(hostId)) {}

    const QString& hostId() const { return m_hostId; }
    // The interface is valid only while the column exists and the host still has a card in the
    // model.
    bool isValid() const override { return index().isValid(); }
    // Cards are painted, not widgets, so there is no QObject to return. The list interface relies
    // on this null to tell cards apart from real child widgets.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_column ? m_column->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        // The parent is the list view's interface, which the factory below supplies as a
        // HostCardListAccessible.
        return m_column ? QAccessible::queryAccessibleInterface(m_column->listView()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text t) const override {
        const QModelIndex card = index();
        if (t == QAccessible::Name)
            return card.data(HostListModel::NameRole).toString();
        if (t == QAccessible::Description) {
            // The description is the subtitle, followed by ", " and the badge's label text when
            // the card shows a badge.
            QString description = card.data(HostListModel::SubtitleRole).toString();
            const QVariant badge = card.data(HostListModel::BadgeRole);
            if (badge.isValid())
                description += QStringLiteral(", ") +
                               hostStatusBadgeLook(static_cast<HostSessionState>(badge.toInt())).text;
            return description;
        }
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        const QModelIndex card = index();
        if (!card.isValid())
            return {};
        QWidget* viewport = m_column->listView()->viewport();
        const QRect item = m_column->listView()->visualRect(card);
        // visualRect includes the gap below the card. The gap is trimmed so the reported rect
        // matches the painted card, and the rect is then moved from viewport to screen
        // coordinates.
        return item.adjusted(0, 0, 0, -HostCardDelegate::kCardGap)
            .translated(viewport->mapToGlobal(QPoint(0, 0)));
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State state;
        const QModelIndex card = index();
        if (!card.isValid()) {
            state.invalid = true;
            return state;
        }
        QListView* list = m_column->listView();
        state.focusable = true;
        // The card counts as focused only while the list has keyboard focus and this card is its
        // current index.
        state.focused = list->hasFocus() && list->currentIndex() == card;
        state.selected = card.data(HostListModel::SelectedRole).toBool();
        // The card is offscreen when its rect lies wholly outside the viewport, that is, when it
        // has been scrolled out of view.
        state.offscreen = !list->viewport()->rect().intersects(list->visualRect(card));
        return state;
    }

    // Only the action interface is offered; any other interface type gets null.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override { return {pressAction(), showMenuAction()}; }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    // A card whose host has left the model does nothing. Otherwise the actions emit the same
    // signals as a left click and a long press.
    void doAction(const QString& actionName) override {
        if (!isValid())
            return;
        if (actionName == pressAction())
            emit m_column->hostActivated(m_hostId);
        else if (actionName == showMenuAction())
            emit m_column->hostMenuRequested(m_hostId);
    }

private:
    // A destroyed column (the QPointer is then null) or a host with no card gives an invalid
    // index, and every query treats that as "no card".
    QModelIndex index() const {
        if (!m_column)
            return {};
        const HostListModel* model = m_column->model();
        const int row = model->rowOf(m_hostId);
        return row < 0 ? QModelIndex() : model->index(row);
    }

    QPointer<HostsColumn> m_column;
    QString m_hostId;
};

// The list of cards: its children are the cards, then the Disconnect buttons and the
// scroll bar on show. A card's interface lives as long as the list.
class HostCardListAccessible : public QAccessibleWidget {
public:
    HostCardListAccessible(QListView* list, HostsColumn* column)
        : QAccessibleWidget(list, QAccessible::List), m_column(column) {}
    // The card interfaces registered in card() are owned through their ids, and the list deletes
    // them when it is destroyed.
    ~HostCardListAccessible() override {
        for (QAccessible::Id id : std::as_const(m_cards))
            QAccessible::deleteAccessibleInterface(id);
    }

    // Cards come first (0 to rowCount-1), then the visible widgets on the viewport, then the
    // scroll bar when it is shown. For example, 3 cards and 2 Disconnect buttons give children
    // 0–4, with the buttons at 3 and 4.
    int childCount() const override { return cardCount() + int(otherChildren().size()); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0)
            return nullptr;
        if (index < cardCount())
            return card(index);
        const QList<QWidget*> others = otherChildren();
        index -= cardCount();
        // An index past both groups gives null.
        return index < others.size() ? QAccessible::queryAccessibleInterface(others[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child)
            return -1;
        // Buttons and the scroll bar carry a QObject. A card interface returns null from object(),
        // so it falls through to the dynamic_cast below.
        if (auto* widget = qobject_cast<QWidget*>(child->object())) {
            const qsizetype other = otherChildren().indexOf(widget);
            return other < 0 ? -1 : cardCount() + int(other);
        }
        const auto* card = dynamic_cast<const HostCardAccessible*>(child);
        // A card's child index is its current model row, found from its host id.
        return card && m_column ? m_column->model()->rowOf(card->hostId()) : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // The overlaid widgets are tested before the cards, because the Disconnect buttons sit on
        // top of card areas.
        for (QWidget* other : otherChildren())
            if (QRect(other->mapToGlobal(QPoint(0, 0)), other->size()).contains(x, y))
                return QAccessible::queryAccessibleInterface(other);
        const QModelIndex index = list()->indexAt(list()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? card(index.row()) : nullptr;
    }
    // While the list has focus, the focus child is reported as the card at its current index
    // rather than as the list itself.
    QAccessibleInterface* focusChild() const override {
        if (list()->hasFocus() && list()->currentIndex().isValid())
            return card(list()->currentIndex().row());
        return QAccessibleWidget::focusChild();
    }

private:
    QListView* list() const { return static_cast<QListView*>(widget()); }
    int cardCount() const { return m_column ? m_column->model()->rowCount() : 0; }
    // Only visible direct children of the viewport count, so hidden widgets never appear as
    // children.
    QList<QWidget*> otherChildren() const {
        QList<QWidget*> others;
        for (QWidget* child :
             list()->viewport()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (child->isVisible())
                others << child;
        // The vertical scroll bar is not a child of the viewport, so it is added separately while
        // it is visible.
        if (list()->verticalScrollBar()->isVisible())
            others << list()->verticalScrollBar();
        return others;
    }
    // There is one interface per host id, created on the first request and reused after that. The
    // hash is mutable because const queries reach this method.
    QAccessibleInterface* card(int row) const {
        const auto& cards = m_column->model()->cards();
        if (row < 0 || row >= cards.size())
            return nullptr;
        const QString hostId = cards[row].profile.id();
        if (const auto known = m_cards.constFind(hostId); known != m_cards.cend())
            return QAccessible::accessibleInterface(*known);
        auto* card = new HostCardAccessible(m_column, hostId);
        // Registering hands the interface to QAccessible; the returned id is kept for reuse and
        // for deletion in the destructor.
        m_cards.insert(hostId, QAccessible::registerAccessibleInterface(card));
        return card;
    }

    QPointer<HostsColumn> m_column;
    mutable QHash<QString, QAccessible::Id> m_cards;
};

// The factory answers only for a QListView named kCardListName that sits inside a HostsColumn. For
// every other object it returns null, so the default lookup applies.
QAccessibleInterface* hostCardListAccessible(const QString&, QObject* object) {
    auto* list = qobject_cast<QListView*>(object);
    if (!list || list->objectName() != QLatin1String(kCardListName))
        return nullptr;
    // The search walks up the parent chain because the list sits inside a frame widget, not
    // directly in the column.
    for (QObject* ancestor = list->parent(); ancestor; ancestor = ancestor->parent())
        if (auto* column = qobject_cast<HostsColumn*>(ancestor))
            return new HostCardListAccessible(list, column);
    return nullptr;
}
} // namespace

// A linear scan in card order; the result is -1 when the host has no card.
int HostListModel::rowOf(const QString& hostId) const {
    for (int row = 0; row < m_cards.size(); ++row)
        if (m_cards[row].profile.id() == hostId)
            return row;
    return -1;
}

// This is a full model reset, so views drop their per-row state; HostsColumn::setCards saves and
// restores the scroll position around it.
void HostListModel::setCards(QList<HostCardInfo> cards) {
    beginResetModel();
    m_cards = std::move(cards);
    endResetModel();
}

QList<HostProfile> HostListModel::hosts() const {
    QList<HostProfile> hosts;
    hosts.reserve(m_cards.size());
    for (const HostCardInfo& card : m_cards)
        hosts.append(card.profile);
    return hosts;
}

int HostListModel::rowCount(const QModelIndex& parent) const {
    // The model is a flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(m_cards.size());
}

QVariant HostListModel::data(const QModelIndex& index, int role) const {
    // An invalid index or an out-of-range row gets an empty QVariant rather than a read past
    // m_cards.
    if (!index.isValid() || index.row() >= m_cards.size())
        return {};
    const HostCardInfo& card = m_cards[index.row()];
    switch (role) {
    // Display text and accessible text both give the host name, so the default item text agrees
    // with the painted card.
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case NameRole:
        return card.profile.name();
    case Qt::AccessibleDescriptionRole:
    case SubtitleRole:
        return card.profile.displaySubtitle();
    case IdRole:
        return card.profile.id();
    case SelectedRole:
        return card.selectedHere;
    case HasTabsRole:
        return card.hasTabs;
    case BadgeRole:
        // A card with no badge gets an invalid QVariant. The delegate and the card interface test
        // isValid() to tell that case from a state whose value is 0.
        return card.badge ? QVariant(static_cast<int>(*card.badge)) : QVariant();
    default:
        return {};
    }
}

// The height grows by kBadgeExtra only for badged cards. kCardGap is part of each item's rect, and
// paint and the button placement subtract it again.
QSize HostCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const bool badge = index.data(HostListModel::BadgeRole).isValid();
    return {option.rect.width(), kCardHeight + (badge ? kBadgeExtra : 0) + kCardGap};
}

void HostCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    const bool selected = index.data(HostListModel::SelectedRole).toBool();
    const bool hasTabs = index.data(HostListModel::HasTabsRole).toBool();
    const QVariant badge = index.data(HostListModel::BadgeRole);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // A 2 px selected border is inset by 1 px and a 1 px border by 0.5 px, so the antialiased
    // stroke stays inside the item rect.
    const qreal inset = selected ? 1.0 : 0.5;
    const QRectF card = QRectF(option.rect).adjusted(inset, inset, -inset, -kCardGap - inset);
    QPainterPath cardPath;
    cardPath.addRoundedRect(card, 12, 12);
    painter->fillPath(cardPath, QColor::fromRgba(colors::card));
    // The hover wash depends on the list's mouse tracking, which lets State_MouseOver reach the
    // delegate.
    if (option.state & QStyle::State_MouseOver)
        painter->fillPath(cardPath, QColor(255, 255, 255, 8));
    painter->setPen(selected ? QPen(QColor::fromRgba(colors::accent), 2)
                             : QPen(QColor::fromRgba(colors::line), 1));
    painter->drawPath(cardPath);

    // The 44 px tile is centred within kCardHeight, not the badge-extended height, so it stays
    // level with the name and subtitle.
    const QRectF tile(card.left() + 14, card.top() + (kCardHeight - 44) / 2.0, 44, 44);
    QPainterPath tilePath;
    tilePath.addRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter->fillPath(tilePath, QColor::fromRgba(colors::windowBackground));
    painter->setPen(QPen(QColor::fromRgba(colors::line), 1));
    painter->drawPath(tilePath);
    const QPixmap server =
        iconPixmap(QStringLiteral("dns_rounded"), QColor::fromRgba(selected ? colors::accent : colors::muted),
                   26, painter->device()->devicePixelRatioF());
    // The 26 px pixmap is drawn at the tile centre minus half its size (13 px) on each axis.
    painter->drawPixmap(QPointF(tile.center().x() - 13, tile.center().y() - 13), server);

    const qreal textLeft = tile.right() + 14;
    // Text stops 14 px from the card's right edge, or a further 36 px (kDisconnectSize + 4) when a
    // Disconnect button sits on the card.
    const qreal textRight = card.right() - 14 - (hasTabs ? kDisconnectSize + 4 : 0);
    const int textWidth = static_cast<int>(textRight - textLeft);
    QFont nameFont = option.font;
    nameFont.setPixelSize(14);
    nameFont.setWeight(QFont::DemiBold);
    painter->setFont(nameFont);
    painter->setPen(QColor::fromRgba(colors::text));
    // Name and subtitle are each elided on the right to the same width, so neither reaches the
    // Disconnect button.
    const QString name = QFontMetrics(nameFont).elidedText(index.data(HostListModel::NameRole).toString(),
                                                           Qt::ElideRight, textWidth);
    painter->drawText(QRectF(textLeft, card.top() + 15, textWidth, 20), Qt::AlignLeft | Qt::AlignVCenter,
                      name);

    QFont subFont = option.font;
    subFont.setPixelSize(12);
    painter->setFont(subFont);
    painter->setPen(QColor::fromRgba(colors::muted));
    const QString subtitle = QFontMetrics(subFont).elidedText(
        index.data(HostListModel::SubtitleRole).toString(), Qt::ElideRight, textWidth);
    painter->drawText(QRectF(textLeft, card.top() + 37, textWidth, 18), Qt::AlignLeft | Qt::AlignVCenter,
                      subtitle);
    // The badge sits below the subtitle: the subtitle's top at 37, plus its 18 px height, plus 8
    // and 6 px of spacing.
    if (badge.isValid())
        paintHostStatusBadge(*painter, QPointF(textLeft, card.top() + 37 + 18 + 8 + 6),
                             static_cast<HostSessionState>(badge.toInt()), m_spinAngle);
    // This pairs with save() above, so the font, pen and render hint changes do not leak into the
    // view's painter.
    painter->restore();
}

HostsColumn::HostsColumn(QWidget* parent)
    : QWidget(parent), m_search(new QLineEdit(this)), m_list(new QListView(this)),
      m_model(new HostListModel(this)), m_delegate(new HostCardDelegate(this)),
      m_body(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("HostsColumn"));
    // Before anything asks for the list's accessible interface (a name change does).
    m_list->setObjectName(QLatin1String(kCardListName));
    // A function-local static makes the factory install happen only once, when the first
    // HostsColumn is built; later columns rely on it.
    static const bool accessibleFactoryInstalled = [] {
        QAccessible::installFactory(hostCardListAccessible);
        return true;
    }();
    Q_UNUSED(accessibleFactoryInstalled);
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
    // The icon is a button to assistive tools: named (when added), it puts the cursor in
    // the field.
    auto* searchIcon = new QAction(icon(QStringLiteral("search"), QColor::fromRgba(colors::muted), 20),
                                   QStringLiteral("Search"), m_search);
    // Triggering the icon's action only moves keyboard focus into the search field.
    connect(searchIcon, &QAction::triggered, m_search, [this] { m_search->setFocus(Qt::OtherFocusReason); });
    m_search->addAction(searchIcon, QLineEdit::LeadingPosition);
    toolbarLayout->addWidget(m_search);
    // Each edit is passed on as searchTextChanged; the column does no filtering itself.
    connect(m_search, &QLineEdit::textChanged, this, &HostsColumn::searchTextChanged);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    auto* newHost = new QPushButton(icon(QStringLiteral("add"), QColor::fromRgba(colors::onAccent), 18),
                                    QStringLiteral("New host"), toolbar);
    newHost->setProperty("variant", "filled");
    connect(newHost, &QPushButton::clicked, this, &HostsColumn::newHostRequested);
    auto* look =
        new QPushButton(icon(QStringLiteral("terminal_rounded"), QColor::fromRgba(colors::muted), 18),
                        QStringLiteral("Terminal look"), toolbar);
    look->setProperty("variant", "outlined");
    connect(look, &QPushButton::clicked, this, &HostsColumn::terminalLookRequested);
    auto* import = new QToolButton(toolbar);
    import->setIcon(icon(QStringLiteral("input"), QColor::fromRgba(colors::muted), 20));
    import->setToolTip(QStringLiteral("Import from SSH config"));
    import->setAccessibleName(import->toolTip());
    import->setAutoRaise(true);
    connect(import, &QToolButton::clicked, this, &HostsColumn::importSshConfigRequested);
    buttons->addWidget(newHost);
    buttons->addWidget(look);
    buttons->addStretch(1);
    buttons->addWidget(import);
    toolbarLayout->addLayout(buttons);
    // A quiet line about the desktop (no secure store), hidden while there is nothing to say.
    m_note = new QLabel(toolbar);
    m_note->setTextFormat(Qt::PlainText);
    m_note->setWordWrap(true);
    m_note->setStyleSheet(
        QStringLiteral("color: %1; font-size: 12px;").arg(QColor::fromRgba(colors::muted).name()));
    m_note->hide();
    toolbarLayout->addWidget(m_note);
    layout->addWidget(toolbar);
    layout->addWidget(makeLine(Qt::Horizontal, this));

    // Cards
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    // Mouse tracking lets hover reach the delegate as State_MouseOver without a button pressed.
    m_list->setMouseTracking(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Qt's own selection is off. The selected card comes only from SelectedRole, which the caller
    // sets through setCards.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setAccessibleName(QStringLiteral("Saved hosts"));
    m_list->setSpacing(0);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    // The viewport's events go through eventFilter, which takes over presses, releases and double
    // clicks.
    m_list->viewport()->installEventFilter(this);
    // Scrolling moves the painted cards but not the overlaid buttons, so the buttons are placed
    // again on every scroll value change.
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &HostsColumn::placeDisconnectButtons);
    auto* listFrame = new QWidget(this);
    auto* listLayout = new QVBoxLayout(listFrame);
    listLayout->setContentsMargins(kListPadding, kListPadding, kListPadding / 2, 0);
    listLayout->addWidget(m_list);
    // setCards and shown() rely on this page order: 0 is the card list, 1 the empty-store page, 2
    // the no-match label.
    m_body->addWidget(listFrame);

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

    // The "connecting" rings turn while any card shows one.
    m_spin.setInterval(16);
    connect(&m_spin, &QTimer::timeout, this, [this] {
        // std::fmod keeps the angle within [0, 360) however long the timer runs.
        m_spinAngle = std::fmod(m_spinAngle + 6.0, 360.0);
        m_delegate->setSpinAngle(m_spinAngle);
        m_list->viewport()->update();
    });
    m_longPress.setSingleShot(true);
    connect(&m_longPress, &QTimer::timeout, this, [this] {
        // Setting this flag keeps the release that follows a long press from also activating the
        // host.
        m_longPressFired = true;
        if (!m_pressedHostId.isEmpty())
            emit hostMenuRequested(m_pressedHostId);
    });
}

void HostsColumn::setCards(const QList<HostCardInfo>& cards, bool storeIsEmpty) {
    // The scroll offset is saved before the model reset and restored after it, so new cards do not
    // jump the list back to the top.
    const int scroll = m_list->verticalScrollBar()->value();
    m_model->setCards(cards);
    m_list->verticalScrollBar()->setValue(scroll);
    // An empty store shows the no-hosts page whatever the search text is. A non-empty store whose
    // cards were filtered to nothing shows no-match. Otherwise the list is shown.
    m_body->setCurrentIndex(storeIsEmpty ? 1 : (cards.isEmpty() ? 2 : 0));

    bool spinning = false;
    QHash<QString, QPointer<QToolButton>> kept;
    for (const HostCardInfo& card : cards) {
        // The spinner runs while any card's badge is connecting.
        spinning = spinning || card.badge == HostSessionState::connecting;
        if (!card.hasTabs)
            continue;
        // Existing buttons are reused by host id, so a refresh does not recreate them. A button
        // that was destroyed reads as null through QPointer and is rebuilt.
        QPointer<QToolButton> button = m_disconnect.value(card.profile.id());
        if (!button) {
            // The buttons are children of the viewport, so they are clipped to it and appear among
            // the list's accessible children.
            button = new QToolButton(m_list->viewport());
            button->setIcon(icon(QStringLiteral("link_off_outlined"), QColor(0xBD, 0xBD, 0xBD), 20));
            button->setIconSize(QSize(20, 20));
            button->setToolTip(QStringLiteral("Disconnect"));
            button->setAccessibleName(QStringLiteral("Disconnect"));
            button->setFixedSize(kDisconnectSize, kDisconnectSize);
            const QString hostId = card.profile.id();
            connect(button, &QToolButton::clicked, this,
                    [this, hostId] { emit disconnectRequested(hostId); });
        }
        kept.insert(card.profile.id(), button);
    }
    // Buttons for hosts no longer in `kept` (no tabs, or no card) are destroyed through
    // deleteLater, which waits for the event loop.
    for (auto it = m_disconnect.cbegin(); it != m_disconnect.cend(); ++it) {
        if (!kept.contains(it.key()) && it.value())
            it.value()->deleteLater();
    }
    m_disconnect = kept;
    placeDisconnectButtons();
    // The timer starts only when it is not already running, so a refresh does not restart it.
    if (spinning && !m_spin.isActive())
        m_spin.start();
    else if (!spinning)
        m_spin.stop();
}

void HostsColumn::placeDisconnectButtons() {
    // With no buttons there is nothing to place, and the scroll and resize hooks return at once.
    if (m_disconnect.isEmpty())
        return;
    const auto& cards = m_model->cards();
    for (int row = 0; row < cards.size(); ++row) {
        QToolButton* button = m_disconnect.value(cards[row].profile.id());
        if (!button)
            continue;
        const QRect item = m_list->visualRect(m_model->index(row));
        const int cardHeight = item.height() - HostCardDelegate::kCardGap;
        // Each button sits 10 px in from the item's right edge and is centred vertically in the
        // card without its gap: top + (cardHeight − 32) / 2.
        button->move(item.right() - 10 - kDisconnectSize, item.top() + (cardHeight - kDisconnectSize) / 2);
        // A child added to a widget that is already visible stays hidden until shown, so every
        // placed button is shown here.
        button->show();
    }
}

void HostsColumn::setNote(const QString& text) {
    m_note->setText(text);
    m_note->setAccessibleName(text);
    // An empty text hides the note line altogether.
    m_note->setVisible(!text.isEmpty());
}

void HostsColumn::setSearchText(const QString& text) {
    // The text is set only when it differs, so writing the same query back does not emit
    // textChanged again or move the cursor.
    if (m_search->text() != text)
        m_search->setText(text);
}

HostsColumn::Shown HostsColumn::shown() const {
    // The body's current page index (0 list, 1 empty store, 2 no match) is cast directly to Shown.
    return static_cast<Shown>(m_body->currentIndex());
}

QString HostsColumn::hostIdAt(const QPoint& viewportPos) const {
    // A point in a gap between cards or below the last card gives an invalid index, and so an
    // empty id.
    return m_list->indexAt(viewportPos).data(HostListModel::IdRole).toString();
}

bool HostsColumn::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_list->viewport())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The press records which card it hit; a press on a gap records an empty id.
        m_pressedHostId = hostIdAt(mouse->position().toPoint());
        m_longPressFired = false;
        // Only a left press on a card starts the long-press timer.
        if (mouse->button() == Qt::LeftButton && !m_pressedHostId.isEmpty())
            m_longPress.start(kLongPressMs);
        // Presses and releases are consumed, so QListView never sees them and sets no current
        // index or selection from clicks.
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        m_longPress.stop();
        const QString hostId = hostIdAt(mouse->position().toPoint());
        // A click counts only when the release lands on the card the press hit and no long press
        // fired. A left release then activates the host and a right release opens its menu;
        // releasing over another card does neither.
        if (!hostId.isEmpty() && hostId == m_pressedHostId && !m_longPressFired) {
            if (mouse->button() == Qt::LeftButton)
                emit hostActivated(hostId);
            else if (mouse->button() == Qt::RightButton)
                emit hostMenuRequested(hostId);
        }
        m_pressedHostId.clear();
        return true;
    }
    // Double clicks are swallowed too, so only the press and release logic above drives the
    // actions.
    case QEvent::MouseButtonDblClick:
        return true;
    case QEvent::Resize:
    case QEvent::LayoutRequest:
        // This is deferred with a zero-length timer so the view finishes laying out its items
        // before visualRect is read.
        QTimer::singleShot(0, this, &HostsColumn::placeDisconnectButtons);
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void HostsColumn::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The column is filled with the surface colour; the list's transparent background lets it show
    // through behind the cards.
    painter.fillRect(rect(), QColor::fromRgba(colors::surface));
}

} // namespace corvane
