#pragma once
// The SFTP browser without pixels: both panes' folders, listings, errors, loading flags
// and search texts, navigation, the search filter and the sort. SftpBrowser draws this
// state (redrawing on changed()) and forwards taps and button presses to it.
//
// Waits never block: listings finish later on the UI thread. The state object is the
// browser's lifetime: a result that arrives after it is gone is dropped, and a listing
// that a newer listing of the same pane has overtaken is dropped too, so a pane always
// shows the entries of the folder in its toolbar.
#include "files/sftp_paths.h"
#include "files/sftp_remote.h"
#include "platform/user_error.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace corvane {

// One item of a local folder listing: its full path and whether it is a folder (links
// that work count as what they point to; broken links are files).
struct LocalEntry {
    QString path;
    bool isDirectory = false;

    // The last component of the path.
    QString name() const { return localBaseName(path, hostPathStyle()); }
};

// A local file-system error: a message and the path it concerns.
class LocalFsError : public UserErrorOf<LocalFsError> {
public:
    LocalFsError(QString message, QString path)
        : UserErrorOf(message, joined(message, path)), m_path(std::move(path)) {}

    const QString& path() const { return m_path; }
    // "Path does not exist: /some/folder"; also what().
    QString text() const { return joined(message(), m_path); }

private:
    static QString joined(const QString& message, const QString& path) {
        return path.isEmpty() ? message : message + QStringLiteral(": ") + path;
    }

    QString m_path;
};

// A pane's listing error as shown after "This computer: " or "Server: ".
struct SftpPaneError {
    QString text;
    bool operator==(const SftpPaneError&) const = default;
};

// The folder the local pane starts in: "USERPROFILE" when set; otherwise "C:\Users" on
// Windows and the user's home folder elsewhere. Not checked for existence.
QString defaultLocalRoot();

// The direct items of a local folder (not recursive, links followed), unsorted, paths in
// the host's form. Throws LocalFsError "Path does not exist" for a missing folder and
// LocalFsError with the system's reason when the folder cannot be read.
QList<LocalEntry> listLocalFolder(const QString& folder);

// Folders first, then by lower-cased name compared code unit by code unit.
void sortRemoteEntries(QList<RemoteEntry>& entries);
void sortLocalEntries(QList<LocalEntry>& entries);

// Drops "." and ".." and sorts.
QList<RemoteEntry> prepareRemoteListing(QList<RemoteEntry> entries);

// Whether `name` contains the trimmed, lower-cased query (case-insensitively); an empty
// query matches everything.
bool nameMatchesSearch(const QString& name, const QString& query);

// What a pane's content area shows, decided in this order.
enum class SftpPaneView {
    error,   // the error text
    spinner, // loading with no listing yet
    noMatch, // a non-empty listing that the search text filters down to nothing
    list,    // the filtered listing (possibly empty, for an empty folder)
};

// "No files or folders match “<trimmed query>”."
QString sftpNoMatchText(const QString& query);

// One of the two panes.
enum class SftpSide { local, remote };

class SftpBrowserState : public QObject {
    Q_OBJECT
public:
    // Download of a remote file (full remote path, name) into `localPath`.
    using DownloadToLocalFolder =
        std::function<QFuture<void>(const QString& remotePath, const QString& name)>;
    // Upload of a local file into `remotePath`.
    using UploadFileFromDisk = std::function<QFuture<void>(const QString& localFilePath)>;

    // `sftp` is not owned and must outlive this object. `initialLocalPath` is normally
    // defaultLocalRoot(). Nothing is listed until start().
    explicit SftpBrowserState(RemoteFileSystem& sftp, QString initialLocalPath = defaultLocalRoot(),
                              QObject* parent = nullptr);
    ~SftpBrowserState() override;

    // Starts the local listing, then the remote one, without waiting for either.
    void start();

    // What opening a file does (set by whoever owns the transfers). Without a handler a
    // file tap does nothing.
    void setDownloadToLocalFolder(DownloadToLocalFolder fn) { m_downloadToLocalFolder = std::move(fn); }
    void setUploadFileFromDisk(UploadFileFromDisk fn) { m_uploadFileFromDisk = std::move(fn); }
    // Called after every change of localPath.
    void setMaybeDisableAutoUploadAfterLocalNav(std::function<void()> fn) {
        m_maybeDisableAutoUploadAfterLocalNav = std::move(fn);
    }

    RemoteFileSystem& sftp() const { return m_sftp; }

    const QString& localPath() const { return m_localPath; }
    const std::optional<QList<LocalEntry>>& localEntries() const { return m_localEntries; }
    const std::optional<SftpPaneError>& localError() const { return m_localError; }
    bool localLoading() const { return m_localLoading; }

    const QString& remotePath() const { return m_remotePath; }
    const std::optional<QList<RemoteEntry>>& remoteEntries() const { return m_remoteEntries; }
    const std::optional<SftpPaneError>& remoteError() const { return m_remoteError; }
    bool remoteLoading() const { return m_remoteLoading; }

    const QString& localSearchController() const { return m_localSearchController; }
    const QString& remoteSearchController() const { return m_remoteSearchController; }
    void setLocalSearchController(const QString& text);
    void setRemoteSearchController(const QString& text);

    // Listings; the futures finish when the listing has landed, been dropped, or failed.
    QFuture<void> loadRemote();
    // The server's channel is gone: the pane shows `error` at once instead of waiting for a
    // listing that may never be answered; a late answer is dropped.
    void remoteChannelLost(const QString& error);
    // The remote file system works again (over a new channel): the server pane lists its
    // folder anew.
    void remoteChannelBack();
    QFuture<void> loadLocal();

    void goUpRemote();
    // The server pane's home: the login folder (the server's real path of "."), found when
    // the browser starts; "/" when the server cannot name it.
    const QString& remoteHome() const { return m_remoteHome; }
    void goHomeRemote();
    // Shows `path` in the server pane: an absolute folder, or one below the login folder
    // ("" for the login folder itself). Before the login folder is known, the pane opens
    // there instead of at the login folder.
    void openRemoteAt(const QString& path);
    bool remoteHomeEnabled() const { return m_remotePath != m_remoteHome && !m_remoteLoading; }
    bool canGoUpLocal() const;
    void goUpLocal();
    // The toolbars' "Parent folder" buttons.
    bool remoteUpEnabled() const { return m_remotePath != QLatin1String("/") && !m_remoteLoading; }
    bool localUpEnabled() const { return canGoUpLocal() && !m_localLoading; }

    // A tap on a row: enter a folder (also through a symbolic link that names one), or hand a
    // file to the download / upload handler.
    QFuture<void> openRemote(const RemoteEntry& entry);
    QFuture<void> openLocal(const LocalEntry& entry);

    QList<RemoteEntry> filteredRemoteEntries() const;
    QList<LocalEntry> filteredLocalEntries() const;

    SftpPaneView remotePaneView() const;
    SftpPaneView localPaneView() const;

    // ---- selection: per pane, by name; a new listing (navigation, refresh) clears it ----
    bool isSelected(SftpSide side, const QString& name) const;
    // Ctrl+click: adds or removes the row; it becomes the anchor of a range.
    void toggleSelected(SftpSide side, const QString& name);
    // Shift+click: the visible rows from the anchor (the first row when there is none) to
    // `name`, in the order shown, replace the selection.
    void selectRangeTo(SftpSide side, const QString& name);
    // Ctrl+A: every visible row.
    void selectAll(SftpSide side);
    void clearSelection(SftpSide side);
    // The selected rows that are visible, in the order shown.
    QList<RemoteEntry> selectedRemoteEntries() const;
    QList<LocalEntry> selectedLocalEntries() const;
    // What an operation on the row `name` acts on: the selection when the row is part of
    // it, otherwise the row alone (empty when no such row is shown).
    QList<RemoteEntry> remoteTargets(const QString& name) const;
    QList<LocalEntry> localTargets(const QString& name) const;

signals:
    // Anything shown changed: redraw.
    void changed();

private:
    // Asks for the login folder, then lists it (or where openRemoteAt() asked for).
    void startRemote();
    void localPathChanged();
    QStringList visibleNames(SftpSide side) const;
    struct Selection {
        QSet<QString> names;
        QString anchor;
    };
    Selection& selection(SftpSide side) {
        return side == SftpSide::local ? m_localSelection : m_remoteSelection;
    }
    const Selection& selection(SftpSide side) const {
        return side == SftpSide::local ? m_localSelection : m_remoteSelection;
    }
    Selection m_localSelection;
    Selection m_remoteSelection;

    RemoteFileSystem& m_sftp;
    QString m_localPath;
    std::optional<QList<LocalEntry>> m_localEntries;
    std::optional<SftpPaneError> m_localError;
    bool m_localLoading = true;
    QString m_remotePath = QStringLiteral("/");
    QString m_remoteHome = QStringLiteral("/");
    bool m_remoteHomeKnown = false;
    std::optional<QString> m_remoteStart; // where start() opens the server pane instead
    std::optional<QList<RemoteEntry>> m_remoteEntries;
    std::optional<SftpPaneError> m_remoteError;
    bool m_remoteLoading = true;
    QString m_localSearchController;
    QString m_remoteSearchController;

    // Each listing takes the next number; only the newest one of a pane may land.
    quint64 m_localListing = 0;
    quint64 m_remoteListing = 0;

    DownloadToLocalFolder m_downloadToLocalFolder;
    UploadFileFromDisk m_uploadFileFromDisk;
    std::function<void()> m_maybeDisableAutoUploadAfterLocalNav;
};

} // namespace corvane
