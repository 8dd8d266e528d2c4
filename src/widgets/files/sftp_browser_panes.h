#pragma once
// The pieces of the SFTP browser's two panes: the row model and delegate (rows are painted,
// never built as widgets, so a folder of 100,000 entries costs only its visible rows), the
// pane card with its toolbar, search field and content area, and the drop target.
#include "files/sftp_browser_state.h"
#include "files/sftp_drag_payload.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVariantAnimation>

#include <functional>

class QAction;
class QLabel;
class QListView;
class QMimeData;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace corvane {

class ElidedLabel;
class ProgressSpinner;

// One row: a local or remote entry with what its row shows.
struct SftpRow {
    QString name;
    bool isDirectory = false;
    QString localPath;           // local rows: the full path (size read when drawn)
    std::optional<quint64> size; // remote rows: the size from the listing, if any
    bool local = false;
    bool isLink = false; // remote rows: a symbolic link (opened by where it leads)
    bool selected = false;
};

// The secondary line of a row: "Folder", the size label, or "File".
QString sftpRowSecondaryLine(const SftpRow& row);

class SftpRowModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { NameRole = Qt::UserRole + 1, SecondaryRole, IsDirectoryRole, SelectedRole };

    using QAbstractListModel::QAbstractListModel;

    void setRows(QList<SftpRow> rows);
    const QList<SftpRow>& rows() const { return m_rows; }
    const SftpRow& row(int index) const { return m_rows.at(index); }

    // Takes the selected flags of `rows` (the same rows as now).
    void setSelected(const QList<SftpRow>& rows);
    // The row being dragged is drawn faded.
    void setDraggedRow(int row);
    int draggedRow() const { return m_draggedRow; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<SftpRow> m_rows;
    int m_draggedRow = -1;
};

class SftpRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 50;
    static constexpr int kIconSize = 34;
    static constexpr qreal kDraggedOpacity = 0.35;

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// A pane: header strip, toolbar (Parent folder, Refresh, upload, New folder, the
// selection's transfer), path, an optional extra
// row (the Auto Upload switch in the local pane), the search field and the content area.
// The card is the pane's drop target.
class SftpPaneCard : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> goUp, refresh, add;
        std::function<void()> goHome; // none: the pane has no "Home" button
        std::function<void(const SftpRow&)> tap;
        // The row's menu, at a global position: a long press, a right click, the menu key.
        std::function<void(const SftpRow&, const QPoint&)> longPress; // none: rows have no menu
        // Ctrl+click (toggle) and Shift+click (range) on a row; Ctrl+A.
        std::function<void(const SftpRow&, bool range)> select;
        std::function<void()> selectAll;
        // The Delete and F2 keys with the list focused, on the current row (null: none).
        std::function<void(const SftpRow*)> deleteKey;
        std::function<void(const SftpRow&)> renameKey;
        std::function<void()> newFolder; // none: the pane has no "New folder" button
        std::function<void(const QString&)> searchChanged;
        std::function<bool(const DndPayload&)> accepts;
        std::function<void(const DndPayload&)> drop;
        std::function<DndPayload(const SftpRow&)> payloadOf;
        // "Upload selected" / "Download selected": none, no button.
        std::function<void()> transferSelected;
        QString transferSelectedText, transferSelectedIcon;
        // Files and folders dropped from the desktop (their local paths); none: not accepted.
        std::function<void(const QStringList&)> dropLocalFiles;
    };

    SftpPaneCard(const QString& title, const QString& iconName, const QString& addTooltip, quint64 browserId,
                 Actions actions, QWidget* parent = nullptr);

    void insertExtraRow(QWidget* row);

    struct View {
        QString path;
        bool loading = false;
        bool canGoUp = false;
        bool canGoHome = false;
        QString search;
        SftpPaneView content = SftpPaneView::spinner;
        QString errorText;
        QList<SftpRow> rows;
        bool hasSelection = false;
    };
    void show(const View& view);

    QListView* list() const { return m_list; }
    SftpRowModel* model() const { return m_model; }
    QToolButton* upButton() const { return m_up; }
    QToolButton* homeButton() const { return m_home; }
    QToolButton* refreshButton() const { return m_refresh; }
    QToolButton* addButton() const { return m_add; }
    QToolButton* newFolderButton() const { return m_newFolder; }
    QToolButton* transferSelectedButton() const { return m_transferSelected; }
    // Opens the row's menu as a long press would (keyboard, tests).
    void openRowMenu(int row);
    QLineEdit* searchField() const { return m_search; }
    ElidedLabel* pathLabel() const { return m_path; }
    // The text the content area shows instead of rows (error or no-match), or empty.
    QString contentText() const;
    SftpPaneView contentView() const { return m_content; }
    bool dropHighlighted() const { return m_dropHover; }
    void setDropHover(bool hover);
    // How long a file row is held before its long press; tests shorten it.
    void setLongPressMs(int ms) { m_longPressTimer.setInterval(ms); }
    // Whether a held row is waiting for its long press.
    bool longPressPending() const { return m_longPressTimer.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void startDrag(int row, const QPoint& grabOffset);
    void mirrorSelection();
    // The local files a drop from another program carries, when this pane takes them.
    QStringList droppedLocalFiles(const QMimeData* mime) const;

    Actions m_actions;
    quint64 m_browserId;
    QWidget* m_body = nullptr;
    QVBoxLayout* m_bodyLayout = nullptr;
    QToolButton* m_home = nullptr;
    QToolButton* m_up = nullptr;
    QToolButton* m_refresh = nullptr;
    QToolButton* m_add = nullptr;
    QToolButton* m_newFolder = nullptr;
    QToolButton* m_transferSelected = nullptr;
    ElidedLabel* m_path = nullptr;
    QLineEdit* m_search = nullptr;
    QAction* m_clearAction = nullptr;
    QStackedWidget* m_contentStack = nullptr;
    QLabel* m_message = nullptr;
    ProgressSpinner* m_spinner = nullptr;
    QListView* m_list = nullptr;
    SftpRowModel* m_model = nullptr;
    SftpPaneView m_content = SftpPaneView::spinner;

    bool m_dropHover = false;
    qreal m_borderOpacity = 0; // animated towards the hover flag
    QVariantAnimation m_borderAnimation;

    // Press tracking on the list: tap, long press, drag.
    int m_pressRow = -1;
    QPoint m_pressPos;
    bool m_longPressed = false;
    bool m_dragging = false;
    QTimer m_longPressTimer;
};

} // namespace corvane
