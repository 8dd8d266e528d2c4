/*
 * Draws one pane of the SFTP browser and turns the user's mouse, key and drag input on it into
 * callbacks. SftpRowModel holds the rows it is given, and SftpRowDelegate paints each one as an
 * icon, a name and a secondary line. SftpPaneCard lays out a header, a toolbar, the path, a search
 * field and a stack of message, spinner and list pages. show() applies a View to all of these, and
 * every action goes out through the card's Actions callbacks, so the card mirrors rows and
 * selection rather than deciding them. Drags carry a DndPayload tagged with the browser id, and
 * drops are taken either through the accepts callback or as local file URLs.
 */
#include "widgets/files/sftp_browser_panes.h"

#include "files/sftp_format.h"
#include "theme/colors.h"
#include "theme/icons.h"
#include "widgets/common/elided_label.h"
#include "widgets/common/progress_spinner.h"
#include "widgets/files/sftp_drag_feedback.h"
#include "widgets/files/sftp_entry_icon.h"

#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane {

namespace {

// A left press held this long on a row, without moving far enough to start a drag, opens the row
// menu through m_longPressTimer.
constexpr int kLongPressMs = 500;
// Duration of the drop-border fade, in both directions.
constexpr int kBorderAnimationMs = 150;
constexpr QRgb kRowHover = 0x14FFFFFF;       // white at 8 %
constexpr QRgb kRowPressed = 0x24FFFFFF;     // white at 14 %
constexpr double kRowSelectedOpacity = 0.22; // the accent, under the row's text

// Builds a flat icon button; the tooltip doubles as the accessible name, so assistive tools read
// the same text the user sees.
QToolButton* toolbarButton(const QString& iconName, const QString& tooltip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(icon(iconName, QColor::fromRgba(colors::text), 20));
    button->setIconSize(QSize(20, 20));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 6px; padding: 5px; }"
                                         "QToolButton:hover { background: rgba(255,255,255,0.08); }"
                                         "QToolButton:disabled { opacity: 0.4; }"));
    return button;
}

} // namespace

// Folders always read "Folder". Local files read their size from disk on every call and fall back
// to "File" when no size is available. Remote files use the size from the listing.
QString sftpRowSecondaryLine(const SftpRow& row) {
    if (row.isDirectory)
        return QStringLiteral("Folder");
    if (row.local) {
        // Read from the file system each time the row is drawn.
        return fileSizeLabel(LocalEntry{row.localPath, false}).value_or(QStringLiteral("File"));
    }
    // The test is on the optional, not on the value: a listed size of 0 is still formatted, and
    // only a missing size gives "File".
    return row.size ? formatBytes(static_cast<qint64>(*row.size)) : QStringLiteral("File");
}

// ---- model --------------------------------------------------------------------------------

void SftpRowModel::setRows(QList<SftpRow> rows) {
    // A full reset, because the new list need not line up with the old one by index; the dragged
    // row index is dropped for the same reason.
    beginResetModel();
    m_rows = std::move(rows);
    m_draggedRow = -1;
    endResetModel();
}

// Copies only the selected flags, pairing rows by position; show() calls this only after checking
// that both lists hold the same entries in the same order. Only rows whose flag flipped are
// repainted, and rows beyond the shorter list are ignored.
void SftpRowModel::setSelected(const QList<SftpRow>& rows) {
    for (qsizetype i = 0; i < m_rows.size() && i < rows.size(); ++i) {
        if (m_rows[i].selected != rows[i].selected) {
            m_rows[i].selected = rows[i].selected;
            emit dataChanged(index(int(i)), index(int(i)), {SelectedRole});
        }
    }
}

// Repaints both the previous and the new dragged row, so the dimming moves with it. -1 clears it,
// and out-of-range indices are skipped; for example, old 3 and new -1 repaints row 3 only.
void SftpRowModel::setDraggedRow(int row) {
    const int old = m_draggedRow;
    m_draggedRow = row;
    for (int r : {old, row})
        if (r >= 0 && r < m_rows.size())
            emit dataChanged(index(r), index(r));
}

int SftpRowModel::rowCount(const QModelIndex& parent) const {
    // A flat list: no row has children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

// The display, accessible and name roles all give the name. An index past the rows gives an empty
// variant rather than reading out of bounds.
QVariant SftpRowModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const SftpRow& row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case NameRole:
        return row.name;
    case SecondaryRole:
        return sftpRowSecondaryLine(row);
    case IsDirectoryRole:
        return row.isDirectory;
    case SelectedRole:
        return row.selected;
    default:
        return {};
    }
}

// ---- delegate -----------------------------------------------------------------------------

QSize SftpRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // Every row has the same height, so with uniform item sizes the view needs this only once.
    return {option.rect.width(), kRowHeight};
}

// Painting order: the whole row is dimmed while it is dragged, then the selection tint, then the
// hover or pressed overlay on top, so a selected row still shows hover. Next come the icon and a
// two-line text block centred vertically.
void SftpRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = static_cast<const SftpRowModel*>(index.model());
    const SftpRow& row = model->row(index.row());
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (index.row() == model->draggedRow())
        p->setOpacity(kDraggedOpacity);

    // Inset 4 px at the sides and 2 px top and bottom, so neighbouring highlights leave a gap
    // between them.
    const QRectF box = QRectF(option.rect).adjusted(4, 2, -4, -2);
    const bool pressed = option.state & QStyle::State_Sunken;
    if (row.selected) {
        QPainterPath highlight;
        highlight.addRoundedRect(box, 8, 8);
        p->fillPath(highlight, colors::withOpacity(colors::accent, kRowSelectedOpacity));
    }
    if (pressed || (option.state & QStyle::State_MouseOver)) {
        QPainterPath highlight;
        highlight.addRoundedRect(box, 8, 8);
        p->fillPath(highlight, QColor::fromRgba(pressed ? kRowPressed : kRowHover));
    }

    // The icon sits 8 px in from the box's left edge and is centred vertically on the row.
    const QRectF iconBox(box.left() + 8, box.center().y() - kIconSize / 2.0, kIconSize, kIconSize);
    paintSftpEntryIcon(*p, iconBox, row.name, row.isDirectory);

    const qreal textLeft = iconBox.right() + 12;
    // Text runs from 12 px right of the icon to 8 px before the box's right edge; both lines are
    // cut with an ellipsis to fit this width.
    const int textWidth = static_cast<int>(box.right() - 8 - textLeft);
    QFont nameFont = option.font;
    nameFont.setPixelSize(14);
    QFont secondaryFont = option.font;
    secondaryFont.setPixelSize(12);
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics secondaryMetrics(secondaryFont);
    // The block is the name height, a 2 px gap and the secondary height. For heights of 17 and 15
    // the block is 34 px and starts 17 px above the row's centre.
    const qreal blockHeight = nameMetrics.height() + 2 + secondaryMetrics.height();
    qreal y = box.center().y() - blockHeight / 2;

    p->setFont(nameFont);
    p->setPen(QColor::fromRgba(colors::text));
    p->drawText(QPointF(textLeft, y + nameMetrics.ascent()),
                nameMetrics.elidedText(row.name, Qt::ElideRight, textWidth));
    y += nameMetrics.height() + 2;
    p->setFont(secondaryFont);
    p->setPen(QColor::fromRgba(colors::muted));
    p->drawText(QPointF(textLeft, y + secondaryMetrics.ascent()),
                secondaryMetrics.elidedText(sftpRowSecondaryLine(row), Qt::ElideRight, textWidth));
    p->restore();
}

// ---- pane card ----------------------------------------------------------------------------

SftpPaneCard::SftpPaneCard(const QString& title, const QString& iconName, const QString& addTooltip,
                           quint64 browserId, Actions actions, QWidget* parent)
    : QWidget(parent), m_actions(std::move(actions)), m_browserId(browserId) {
    // The whole card is the drop target, not just the list, so drops on the header or the toolbar
    // count too.
    setAcceptDrops(true);
    setAttribute(Qt::WA_StyledBackground, false);
    setAccessibleName(title);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(2, 2, 2, 2); // room for the drop border
    outer->setSpacing(0);

    // Header strip: a short green accent bar, the icon, the title.
    auto* header = new QWidget(this);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(12, 10, 12, 6);
    headerLayout->setSpacing(8);
    auto* accentBar = new QWidget(header);
    accentBar->setFixedSize(4, 18);
    accentBar->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 2px;").arg(QColor::fromRgba(colors::accent).name()));
    auto* headerIcon = new QLabel(header);
    headerIcon->setPixmap(iconPixmap(iconName, QColor::fromRgba(colors::text), 18, devicePixelRatioF()));
    auto* headerTitle = new QLabel(title, header);
    headerTitle->setTextFormat(Qt::PlainText);
    headerTitle->setStyleSheet(QStringLiteral("color: %1; font-size: 14px; font-weight: 600;")
                                   .arg(QColor::fromRgba(colors::text).name()));
    headerLayout->addWidget(accentBar);
    headerLayout->addWidget(headerIcon);
    headerLayout->addWidget(headerTitle, 1);
    outer->addWidget(header);

    m_body = new QWidget(this);
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(10, 0, 10, 10);
    m_bodyLayout->setSpacing(6);

    // Toolbar: three icon buttons, then the current path.
    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(2);
    m_up = toolbarButton(QStringLiteral("arrow_upward"), QStringLiteral("Parent folder"), m_body);
    m_refresh = toolbarButton(QStringLiteral("refresh"), QStringLiteral("Refresh"), m_body);
    m_add = toolbarButton(QStringLiteral("add_circle_outline"), addTooltip, m_body);
    // The optional buttons exist only when their callbacks are set. Later code checks these
    // pointers for null, so a card without a callback never shows or enables that button.
    if (m_actions.newFolder) {
        m_newFolder =
            toolbarButton(QStringLiteral("create_new_folder"), QStringLiteral("New folder"), m_body);
        connect(m_newFolder, &QToolButton::clicked, this, [this] { m_actions.newFolder(); });
    }
    if (m_actions.transferSelected) {
        m_transferSelected =
            toolbarButton(m_actions.transferSelectedIcon, m_actions.transferSelectedText, m_body);
        connect(m_transferSelected, &QToolButton::clicked, this, [this] { m_actions.transferSelected(); });
    }
    connect(m_up, &QToolButton::clicked, this, [this] { m_actions.goUp(); });
    connect(m_refresh, &QToolButton::clicked, this, [this] { m_actions.refresh(); });
    connect(m_add, &QToolButton::clicked, this, [this] { m_actions.add(); });
    // When present, Home comes first. The order is then Home, Up, Refresh, Add, New folder and
    // transfer-selected, followed by a stretch that pushes them to the left.
    if (m_actions.goHome) {
        m_home = toolbarButton(QStringLiteral("home"), QStringLiteral("Home"), m_body);
        connect(m_home, &QToolButton::clicked, this, [this] { m_actions.goHome(); });
        toolbar->addWidget(m_home);
    }
    toolbar->addWidget(m_up);
    toolbar->addWidget(m_refresh);
    toolbar->addWidget(m_add);
    if (m_newFolder)
        toolbar->addWidget(m_newFolder);
    if (m_transferSelected)
        toolbar->addWidget(m_transferSelected);
    toolbar->addStretch(1);
    m_bodyLayout->addLayout(toolbar);
    m_path = new ElidedLabel(3, m_body);
    // Consolas if installed, otherwise any monospace family, so the path keeps fixed-width
    // characters.
    QFont mono(QStringLiteral("Consolas"));
    mono.setStyleHint(QFont::Monospace);
    mono.setFamilies({QStringLiteral("Consolas"), QStringLiteral("monospace")});
    mono.setPixelSize(12);
    m_path->setFont(mono);
    m_path->setColor(QColor::fromRgba(colors::muted));
    m_bodyLayout->addWidget(m_path);

    // Search field: icon at the start, "Clear" at the end while it holds text.
    m_search = new QLineEdit(m_body);
    m_search->setPlaceholderText(QStringLiteral("Search files & folders…"));
    m_search->setAccessibleName(QStringLiteral("Search files & folders…"));
    // Both icons are buttons to assistive tools, named by their actions' texts (which
    // the buttons take when they are added).
    m_search->addAction(new QAction(icon(QStringLiteral("search"), QColor::fromRgba(colors::muted), 18),
                                    QStringLiteral("Search"), m_search),
                        QLineEdit::LeadingPosition);
    // Starts hidden and is shown only while the field holds text.
    m_clearAction = new QAction(icon(QStringLiteral("close"), QColor::fromRgba(colors::muted), 18),
                                QStringLiteral("Clear search"), m_search);
    m_clearAction->setToolTip(QStringLiteral("Clear"));
    m_search->addAction(m_clearAction, QLineEdit::TrailingPosition);
    m_clearAction->setVisible(false);
    // clear() emits textChanged, which hides this action and reports an empty search to
    // searchChanged.
    connect(m_clearAction, &QAction::triggered, this, [this] { m_search->clear(); });
    // Every edit goes straight to searchChanged. show() blocks this signal when it writes the
    // text, so the state's own value is not echoed back to it.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_clearAction->setVisible(!text.isEmpty());
        m_actions.searchChanged(text);
    });
    m_search->setStyleSheet(
        QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 8px;"
                       " padding: 5px 6px; font-size: 13px; }")
            .arg(QColor::fromRgba(colors::windowBackground).name(), QColor::fromRgba(colors::text).name(),
                 QColor::fromRgba(colors::line).name()));
    m_bodyLayout->addWidget(m_search);

    // Content area.
    m_contentStack = new QStackedWidget(m_body);
    m_message = new QLabel(m_contentStack);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);
    auto* spinnerPage = new QWidget(m_contentStack);
    auto* spinnerLayout = new QVBoxLayout(spinnerPage);
    m_spinner = new ProgressSpinner(QColor::fromRgba(colors::accent), 28, spinnerPage);
    spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_list = new QListView(m_contentStack);
    m_model = new SftpRowModel(m_list);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new SftpRowDelegate(m_list));
    m_list->setUniformItemSizes(true); // no per-row size queries: large folders open at once
    // Selection is the state's: clicks never change the view's own, which only mirrors the
    // state's for assistive tools (see mirrorSelection()).
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    // Needed for hover painting: without tracking, the delegate never sees State_MouseOver unless
    // a button is held.
    m_list->setMouseTracking(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setAccessibleName(title + QStringLiteral(" files"));
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff); // names are cut with an ellipsis instead
    // The viewport receives the mouse events and the list receives key events; eventFilter tells
    // them apart by the watched object.
    m_list->viewport()->installEventFilter(this);
    m_list->installEventFilter(this);
    // Page order matters: show() selects the spinner page by index 1.
    m_contentStack->addWidget(m_message);
    m_contentStack->addWidget(spinnerPage);
    m_contentStack->addWidget(m_list);
    m_bodyLayout->addWidget(m_contentStack, 1);
    outer->addWidget(m_body, 1);

    m_longPressTimer.setSingleShot(true);
    m_longPressTimer.setInterval(kLongPressMs);
    // Rechecks the row on timeout because show() may have replaced the rows since the press.
    // Setting m_longPressed stops the following release from also tapping, and a later move from
    // starting a drag.
    connect(&m_longPressTimer, &QTimer::timeout, this, [this] {
        if (m_pressRow < 0 || m_pressRow >= m_model->rowCount() || !m_actions.longPress)
            return;
        m_longPressed = true;
        openRowMenu(m_pressRow);
    });

    m_borderAnimation.setDuration(kBorderAnimationMs);
    // Each animation step sets the border opacity that paintEvent draws, then repaints.
    connect(&m_borderAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_borderOpacity = value.toReal();
        update();
    });
}

// Inserting at the search field's index puts the row just above it and moves the search field
// down.
void SftpPaneCard::insertExtraRow(QWidget* row) {
    // Between the path and the search field.
    m_bodyLayout->insertWidget(m_bodyLayout->indexOf(m_search), row);
}

// Buttons that change folders or contents are disabled while loading, and New folder also while
// the pane shows an error. The transfer-selected button follows only whether there is a selection.
void SftpPaneCard::show(const View& view) {
    m_path->setText(view.path);
    m_up->setEnabled(view.canGoUp && !view.loading);
    if (m_home)
        m_home->setEnabled(view.canGoHome && !view.loading);
    m_refresh->setEnabled(!view.loading);
    m_add->setEnabled(!view.loading);
    if (m_newFolder)
        m_newFolder->setEnabled(!view.loading && view.content != SftpPaneView::error);
    if (m_transferSelected)
        m_transferSelected->setEnabled(view.hasSelection);
    if (m_search->text() != view.search) {
        const QSignalBlocker block(m_search);
        m_search->setText(view.search);
        m_clearAction->setVisible(!view.search.isEmpty());
    }
    // Remembers which page is showing.
    m_content = view.content;
    switch (view.content) {
    case SftpPaneView::error:
        m_message->setText(view.errorText);
        m_message->setStyleSheet(
            QStringLiteral("color: %1; font-size: 13px;").arg(QColor::fromRgba(colors::error).name()));
        m_contentStack->setCurrentWidget(m_message);
        break;
    case SftpPaneView::spinner:
        m_contentStack->setCurrentIndex(1);
        break;
    case SftpPaneView::noMatch:
        m_message->setText(sftpNoMatchText(view.search));
        m_message->setStyleSheet(
            QStringLiteral("color: %1; font-size: 13px;").arg(QColor::fromRgba(colors::muted).name()));
        m_contentStack->setCurrentWidget(m_message);
        break;
    case SftpPaneView::list:
        m_contentStack->setCurrentWidget(m_list);
        break;
    }
    // Rows are compared by name, kind, size and local path, but not by selection. When only the
    // selection changed, the flags are updated in place instead of resetting the model.
    if (view.content == SftpPaneView::list) {
        const QList<SftpRow>& current = m_model->rows();
        const bool same = current.size() == view.rows.size() &&
                          std::equal(current.cbegin(), current.cend(), view.rows.cbegin(),
                                     [](const SftpRow& a, const SftpRow& b) {
                                         return a.name == b.name && a.isDirectory == b.isDirectory &&
                                                a.size == b.size && a.localPath == b.localPath;
                                     });
        if (!same) {
            // A pending press or long press points into the old rows, so it is cancelled before
            // the reset.
            m_pressRow = -1;
            m_longPressTimer.stop();
            m_model->setRows(view.rows);
        } else {
            m_model->setSelected(view.rows);
            m_list->viewport()->update(); // local sizes are read when drawn
        }
        // Runs after either path, so the view's own selection always matches the rows' flags.
        mirrorSelection();
    }
}

// Rebuilds the view's selection from the rows' flags, one range per selected row. ClearAndSelect
// replaces the old selection, so rows that were deselected drop out.
void SftpPaneCard::mirrorSelection() {
    QItemSelection selection;
    for (int r = 0; r < m_model->rowCount(); ++r)
        if (m_model->row(r).selected)
            selection.select(m_model->index(r), m_model->index(r));
    m_list->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

// Anchors the menu at the centre of the row's rectangle, in global coordinates. The long-press
// timer and the menu key use this, while a right click passes the cursor position instead.
void SftpPaneCard::openRowMenu(int row) {
    if (row < 0 || row >= m_model->rowCount() || !m_actions.longPress)
        return;
    const QRect rect = m_list->visualRect(m_model->index(row));
    m_actions.longPress(m_model->row(row), m_list->viewport()->mapToGlobal(rect.center()));
}

// The message page's text when an error or no-match message is showing, and an empty string for
// the spinner or the list.
QString SftpPaneCard::contentText() const {
    return m_contentStack->currentWidget() == m_message ? m_message->text() : QString();
}

// Repeated calls with the same value are ignored. Otherwise the animation restarts from the
// current opacity, so reversing halfway through fades back from where it stood instead of jumping.
void SftpPaneCard::setDropHover(bool hover) {
    if (hover == m_dropHover)
        return;
    m_dropHover = hover;
    m_borderAnimation.stop();
    m_borderAnimation.setStartValue(m_borderOpacity);
    m_borderAnimation.setEndValue(hover ? 1.0 : 0.0);
    m_borderAnimation.start();
}

// The rounded card is inset by 1 px. Together with the layout's 2 px margin, this leaves room for
// the 2 px border drawn while a drop hovers.
void SftpPaneCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath path;
    path.addRoundedRect(card, 12, 12);
    p.fillPath(path, QColor::fromRgba(colors::card));
    if (m_borderOpacity > 0) {
        QColor border = QColor::fromRgba(colors::accent);
        border.setAlphaF(static_cast<float>(m_borderOpacity));
        p.setPen(QPen(border, 2));
        p.drawPath(path);
    }
}

// Empty when the card has no dropLocalFiles callback, when there is no mime data, or when it
// carries no URLs. Only URLs that map to a non-empty local path are kept.
QStringList SftpPaneCard::droppedLocalFiles(const QMimeData* mime) const {
    QStringList paths;
    if (!m_actions.dropLocalFiles || !mime || !mime->hasUrls())
        return paths;
    // Only files of this computer: other URLs (web pages, remote shares) are not uploaded.
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths << url.toLocalFile();
    return paths;
}

// Two kinds of drag are accepted: a payload this browser recognises and that the accepts callback
// takes, or, when there is no payload, desktop files this card can upload. Only entering turns the
// hover border on.
void SftpPaneCard::dragEnterEvent(QDragEnterEvent* event) {
    const auto payload = DndPayload::fromMimeData(event->mimeData(), m_browserId);
    if ((payload && m_actions.accepts(*payload)) ||
        (!payload && !droppedLocalFiles(event->mimeData()).isEmpty())) {
        event->acceptProposedAction();
        setDropHover(true);
    } else {
        event->ignore();
    }
}

// Repeats the entry check on every move, because the drop action must be accepted again each time;
// the hover border is left as it is.
void SftpPaneCard::dragMoveEvent(QDragMoveEvent* event) {
    const auto payload = DndPayload::fromMimeData(event->mimeData(), m_browserId);
    if ((payload && m_actions.accepts(*payload)) ||
        (!payload && !droppedLocalFiles(event->mimeData()).isEmpty()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void SftpPaneCard::dragLeaveEvent(QDragLeaveEvent*) {
    setDropHover(false);
}

// The hover border goes off first, whatever the outcome. A drag without a payload is treated as
// desktop files, and is ignored if it holds none.
void SftpPaneCard::dropEvent(QDropEvent* event) {
    setDropHover(false);
    const auto payload = DndPayload::fromMimeData(event->mimeData(), m_browserId);
    if (!payload) {
        const QStringList files = droppedLocalFiles(event->mimeData());
        if (files.isEmpty()) {
            event->ignore();
            return;
        }
        event->acceptProposedAction();
        m_actions.dropLocalFiles(files);
        return;
    }
    if (!m_actions.accepts(*payload)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    m_actions.drop(*payload);
}

void SftpPaneCard::startDrag(int row, const QPoint& grabOffset) {
    // A copy, because exec() below runs a nested event loop during which show() may replace the
    // model's rows.
    const SftpRow entry = m_model->row(row);
    auto* drag = new QDrag(this);
    drag->setMimeData(m_actions.payloadOf(entry).toMimeData(m_browserId));
    const QPixmap card = dragFeedbackPixmap(entry.name, entry.isDirectory, devicePixelRatioF());
    drag->setPixmap(card);
    const QSize cardSize = card.deviceIndependentSize().toSize();
    // Keeps the hotspot inside the pixmap: for a card 200 px wide, a grab at x 350 becomes 199,
    // and a negative offset becomes 0.
    drag->setHotSpot(QPoint(std::clamp(grabOffset.x(), 0, std::max(0, cardSize.width() - 1)),
                            std::clamp(grabOffset.y(), 0, std::max(0, cardSize.height() - 1))));
    m_model->setDraggedRow(row);
    // Set while the drag runs so the event filter starts no second drag from mouse moves.
    m_dragging = true;
    // QDrag::exec blocks until the drop finishes or is cancelled; the row stays dimmed until then.
    drag->exec(Qt::CopyAction);
    m_dragging = false;
    // Clears the dimming. If a reset already cleared it meanwhile, both indices are -1 and nothing
    // repaints.
    m_model->setDraggedRow(-1);
}

bool SftpPaneCard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        // Enter opens the current row, as a tap does; the menu key is its long press; Ctrl+A
        // selects every row, Delete deletes, F2 renames.
        auto* key = static_cast<QKeyEvent*>(event);
        // Select all and Delete are handled before the current row is looked up, so they still
        // work when no row is current; Delete passes null in that case.
        if (key->matches(QKeySequence::SelectAll) && m_actions.selectAll) {
            m_actions.selectAll();
            return true;
        }
        const QModelIndex current = m_list->currentIndex();
        const SftpRow* currentRow = current.isValid() ? &m_model->row(current.row()) : nullptr;
        if (key->key() == Qt::Key_Delete && m_actions.deleteKey) {
            m_actions.deleteKey(currentRow);
            return true;
        }
        // F2, Enter and the menu key all need a current row; without one the key falls through to
        // the list.
        if (!currentRow)
            return false;
        if (key->key() == Qt::Key_F2 && m_actions.renameKey) {
            m_actions.renameKey(*currentRow);
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            m_actions.tap(*currentRow);
            return true;
        }
        if (key->key() == Qt::Key_Menu && m_actions.longPress) {
            openRowMenu(current.row());
            return true;
        }
        return false;
    }
    if (watched != m_list->viewport())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    // Records the row and position for the move and release handlers that follow, and clears any
    // earlier long press.
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = m_list->indexAt(mouse->position().toPoint());
        m_pressRow = index.isValid() ? index.row() : -1;
        m_pressPos = mouse->position().toPoint();
        m_longPressed = false;
        // Consumed, so the list does not act on the right click. m_longPressed keeps the matching
        // release from tapping.
        if (m_pressRow >= 0 && mouse->button() == Qt::RightButton && m_actions.longPress) {
            // A right click is the mouse's long press.
            m_longPressed = true;
            m_actions.longPress(m_model->row(m_pressRow), mouse->globalPosition().toPoint());
            return true;
        }
        // Ctrl and Shift presses never start the long-press timer, so a modified press held still
        // cannot open the menu.
        const bool modified = mouse->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
        if (m_pressRow >= 0 && mouse->button() == Qt::LeftButton && m_actions.longPress && !modified)
            m_longPressTimer.start();
        break;
    }
    // A drag starts only while the left button is held on a row, after no long press, and with no
    // drag already running.
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (m_pressRow < 0 || !(mouse->buttons() & Qt::LeftButton) || m_longPressed || m_dragging)
            break;
        // Manhattan distance: with a start distance of 10, a move of (6, 5) gives 11 and starts
        // the drag.
        if ((mouse->position().toPoint() - m_pressPos).manhattanLength() < QApplication::startDragDistance())
            break;
        m_longPressTimer.stop();
        const int row = m_pressRow;
        // Clearing the press row keeps the later release from counting as a tap.
        m_pressRow = -1;
        // The rows may have been replaced since the press, so the row is checked before it is
        // dragged.
        if (row < m_model->rowCount()) {
            const QRect rowRect = m_list->visualRect(m_model->index(row));
            // The grab offset is taken relative to the row's top-left corner, so the drag card is
            // held where the row was grabbed.
            startDrag(row, m_pressPos - rowRect.topLeft());
        }
        // Consumed, so the list does not also handle the move.
        return true;
    }
    // The timer is stopped first, because a release that comes before the timeout means there was
    // no long press.
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        m_longPressTimer.stop();
        const QModelIndex index = m_list->indexAt(mouse->position().toPoint());
        const int pressed = m_pressRow;
        m_pressRow = -1;
        // A release counts only when it is a left release on the same row as the press, that row
        // is still in range, and no long press happened.
        if (mouse->button() == Qt::LeftButton && !m_longPressed && pressed >= 0 && index.isValid() &&
            index.row() == pressed && pressed < m_model->rowCount()) {
            // A copy, because tap may replace the model's rows while it runs.
            const SftpRow row = m_model->row(pressed);
            // Ctrl+click and Shift+click select; a plain click is a tap.
            if ((mouse->modifiers() & Qt::ShiftModifier) && m_actions.select)
                m_actions.select(row, true);
            else if ((mouse->modifiers() & Qt::ControlModifier) && m_actions.select)
                m_actions.select(row, false);
            else
                m_actions.tap(row); // may replace the rows
        }
        // Reset on every release, whatever the button or row, so the next press starts clean.
        m_longPressed = false;
        break;
    }
    default:
        break;
    }
    // Press and release are not consumed, so the list still updates its current index and hover.
    return QWidget::eventFilter(watched, event);
}

} // namespace corvane
