#pragma once
// The content of a session's SFTP tab: the local computer ("This computer") on the left and the
// server ("Server") on the right, each a card with a toolbar, a search field and a lazily
// drawn list of rows; file rows are dragged across the divider to move files, tapped to
// open or transfer, and a long press on a server file saves it elsewhere. Transfers wait in
// one queue: the footer shows the running one and what waits, the "Transfers" list all.
//
// All state and logic live in plain objects (SftpBrowserState, SftpTransfers,
// SftpTransferFooter, SftpAutoUpload); this widget draws them and forwards the user's
// actions. It is given the session's open SFTP client and never opens or closes it.
#include "files/sftp_browser_state.h"
#include "files/sftp_drag_payload.h"
#include "files/sftp_file_operations.h"
#include "files/sftp_transfer_state.h"

#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QWidget>

#include <memory>

class QLineEdit;
class QListView;
class QStackedWidget;
class QToolButton;
class QDialog;
class QLabel;

namespace corvane {

class ElidedLabel;
class FileDialogs;
class ProgressSpinner;
class SftpAutoUpload;
class SftpClient;
class SftpClientRemote;
class SftpFileOperations;
struct SftpRow;
class SftpPaneCard;
class SftpRowModel;
class Preferences;
class SftpTransferFooterView;
class SftpTransferQueueView;
class SftpTransfers;

class SftpBrowser : public QWidget {
    Q_OBJECT
public:
    // Over the session's open client (not owned).
    SftpBrowser(SftpClient* sftp, FileDialogs& dialogs, QWidget* parent = nullptr);
    // Over any remote file system, starting in `initialLocalPath` (tests and the gallery).
    SftpBrowser(std::unique_ptr<RemoteFileSystem> remote, FileDialogs& dialogs, QString initialLocalPath,
                QWidget* parent = nullptr);
    ~SftpBrowser() override;

    // Works on `sftp` from now on, the session's new client after the old one's channel was
    // lost: the server pane lists its folder again, and the transfers (Resume among them) go
    // over it. Does nothing for the client in use, or for a browser over another remote.
    void setClient(SftpClient* sftp);

    SftpBrowserState& state() { return *m_state; }
    SftpTransfers& transfers() { return *m_transfers; }
    SftpTransferFooter& footer() { return m_footer; }
    SftpAutoUpload& autoUpload() { return *m_autoUpload; }
    RemoteFileSystem& remote() { return *m_remote; }
    quint64 browserId() const { return m_browserId; }

    // Whether each pane accepts a payload, and the drops.
    // Files and folders go to the other pane; a dragged row that is part of the selection
    // carries the whole selection, a folder is transferred whole.
    static bool remoteAccepts(const DndPayload& payload) { return payload.fromLocal; }
    static bool localAccepts(const DndPayload& payload) { return !payload.fromLocal; }
    QFuture<void> onDropOnRemote(const DndPayload& payload);
    QFuture<void> onDropOnLocal(const DndPayload& payload);
    // "Upload selected" (local pane) / "Download selected" (server pane): the pane's selection,
    // files and folders, as one queued job into the other pane's folder.
    QFuture<void> transferSelected(SftpSide side);
    // Files and folders dropped from the desktop onto the server pane.
    QFuture<void> uploadDroppedFiles(const QStringList& localPaths);

    // Whether transfers keep modification times; stored in the preferences.
    void setKeepTimes(bool keep);
    // Opens the list of every transfer (or raises it).
    void showTransfers();
    // The open list, or null.
    SftpTransferQueueView* transferQueueView() const;

    // ---- for tests and the gallery ----
    QListView* localList() const;
    QListView* remoteList() const;
    SftpPaneCard* localCard() const { return m_localCard; }
    SftpPaneCard* remoteCard() const { return m_remoteCard; }
    SftpTransferFooterView* footerView() const { return m_footerView; }
    // Shows a drag of `payload` hovering over a pane, as during a real drag.
    void previewDragHover(bool overRemote, const DndPayload& payload);
    // The open menu of a row, or null.
    QMenu* rowMenu() const { return m_rowMenu; }
    SftpFileOperations& fileOperations() { return *m_operations; }

    // ---- file operations on a row: the selection when the row is in it, else the row ----
    void newFolder(SftpSide side);
    void renameRow(SftpSide side, const QString& name);
    // With an empty name: the selection.
    void deleteRows(SftpSide side, const QString& name);
    void editPermissions(SftpSide side, const QString& name);
    void showProperties(SftpSide side, const QString& name);

signals:
    // Every notice as it is handed to the window's notice bar.
    void noticed(const QString& text, bool floating);

private:
    void build();
    void redraw();
    void showNotice(const QString& text, bool floating);
    void showRowMenu(SftpSide side, const SftpRow& row, const QPoint& at);
    void deleteKeyPressed(SftpSide side, const SftpRow* current);
    QList<SftpItem> targetsOf(SftpSide side, const QString& name) const;
    std::optional<SftpItem> rowItem(SftpSide side, const QString& name) const;
    // The row (or the selection it is in; with an empty name, the selection) to the other pane;
    // `path` stands for the row when it is no longer listed.
    QFuture<void> transferRows(SftpSide side, const QString& name, const QString& path);
    // Shows the report's text and lists the pane again.
    void finishOperation(SftpSide side, const QFuture<SftpOpReport>& operation);

    // Follows `sftp`'s channel: its loss shows in the server pane.
    void watchClient(SftpClient* sftp);

    std::unique_ptr<RemoteFileSystem> m_remote;
    SftpClientRemote* m_clientRemote = nullptr; // m_remote, when over a session's client
    FileDialogs& m_dialogs;
    quint64 m_browserId;
    std::unique_ptr<SftpBrowserState> m_state;
    std::unique_ptr<Preferences> m_preferences;
    SftpTransferFooter m_footer;
    SftpTransfers* m_transfers = nullptr;
    SftpAutoUpload* m_autoUpload = nullptr;
    SftpFileOperations* m_operations = nullptr;
    QPointer<QMenu> m_rowMenu;
    QPointer<QDialog> m_transfersDialog;
    QPointer<SftpTransferQueueView> m_queueView;

    SftpPaneCard* m_localCard = nullptr;
    SftpPaneCard* m_remoteCard = nullptr;
    SftpTransferFooterView* m_footerView = nullptr;
};

} // namespace corvane
