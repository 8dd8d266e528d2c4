#pragma once
// Auto Upload of the SFTP browser: while it is on, a local folder tree and a server folder
// form a pair, and every file created or changed anywhere in the local tree is uploaded,
// a moment after it stops changing, to the same relative place under the server folder,
// creating server folders on the way. Deletions are never carried over.
//
// Both folders are fixed when it is turned on: later navigation in the server pane does
// not move the target, and local navigation inside the tree does not move the watched
// folder; local navigation out of the tree turns it off. Turning it on with the home folder
// itself as the tree asks first.
//
// Only the user's own files go up: never the browser's temporary download files, editor
// swap and backup files, nor anything inside a ".git" or ".ssh" folder. A save that ends
// its quiet time while the same file is uploading is uploaded once more after that upload,
// so the latest save always ends on the server.
//
// Everything runs on the UI thread except the walk of the tree when the watch starts. The object's lifetime
// is the browser's: nothing it started acts after it is gone (uploads already running finish on their own,
// unwatched).
#include "files/sftp_paths.h"
#include "platform/folder_watch.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class RemoteFileSystem;
class SftpBrowserState;

// The folder part of a remote path: "/" for "/", for a path without "/" and for one whose
// only "/" is the first character; otherwise everything before the last "/".
QString posixDirname(const QString& remotePath);

// Whether Auto Upload passes over the local file `localPath` whatever changes in it: a
// temporary download file of the browser (hidden, ".part"), an editor's swap or backup file
// (".*.swp", "*~", ".#*", "4913"), or anything with a ".git" or ".ssh" folder in its path.
bool isAutoUploadIgnored(const QString& localPath);

// The question asked before the home folder itself is watched.
QString autoUploadHomeQuestion();

// Where the local file `localPath` goes under `remoteRoot` when `localRoot` is the watched
// folder: none when either root is missing, when the file is not inside the local root, or
// when it is the root itself. Relative paths are taken against `currentFolder`; on Windows
// the relative part's backslashes become "/". Elsewhere a backslash is an ordinary
// character of a name and passes through.
std::optional<QString> mapScopedLocalToRemote(const QString& localPath,
                                              const std::optional<QString>& localRoot,
                                              const std::optional<QString>& remoteRoot,
                                              const QString& currentFolder, PathStyle style);

class SftpAutoUpload : public QObject {
    Q_OBJECT
public:
    // Uploads one local file to a full remote path without questions and without the
    // progress footer; shows its own notices (folder in the way, read or upload failure)
    // and re-lists the server pane. Finishes when the upload has ended, however it ended.
    using UploadFile = std::function<QFuture<void>(
        const QString& localFilePath, const QString& remoteFilePath, const QString& displayName)>;
    // Shows a notice for 4 seconds.
    using ShowNotice = std::function<void(const QString& text)>;
    // Asks a yes-or-no question; true goes on.
    using Confirm = std::function<QFuture<bool>(const QString& question)>;
    using WatchFactory = std::function<std::unique_ptr<FolderWatch>()>;
    // The time the quiet time is measured in: now, and one-shot timers. The system's clock
    // unless replaced; tests put in one they move on themselves.
    class Clock {
    public:
        virtual ~Clock() = default;
        virtual QDateTime now() const = 0;
        // Calls `fn` once, `ms` from now, unless `context` is gone by then.
        virtual void callAfter(int ms, QObject* context, std::function<void()> fn) = 0;
    };

    static constexpr int kDefaultDebounceMs = 2500;

    // `browser` gives the folders the panes show and calls back after each local
    // navigation; `remote` creates server folders. `remote` must outlive this object.
    SftpAutoUpload(SftpBrowserState& browser, RemoteFileSystem& remote, UploadFile uploadFile,
                   ShowNotice showNotice, QObject* parent = nullptr);
    ~SftpAutoUpload() override;

    // How long a file must stay unchanged before it is uploaded.
    void setDebounceMs(int ms) { m_debounceMs = ms; }
    int debounceMs() const { return m_debounceMs; }
    // Asks before the home folder is watched; without it, the home folder is never watched.
    void setConfirm(Confirm confirm) { m_confirm = std::move(confirm); }
    // The home folder (the user's unless replaced).
    void setHomeFolder(const QString& folder) { m_homeFolder = folder; }
    // Where the folder watch comes from (the system's watch unless replaced).
    void setWatchFactory(WatchFactory factory) { m_watchFactory = std::move(factory); }
    // Where the time comes from; `clock` must outlive this object. Set before any change waits.
    void setClock(Clock& clock) { m_clock = &clock; }

    bool autoUploadEnabled() const { return m_autoUploadEnabled; }
    const std::optional<QString>& autoUploadLocalRoot() const { return m_autoUploadLocalRoot; }
    const std::optional<QString>& autoUploadRemoteRoot() const { return m_autoUploadRemoteRoot; }
    FolderWatch* autoUploadWatch() const { return m_autoUploadWatch; }
    // The local files waiting for their quiet time to pass.
    QStringList pendingPaths() const { return m_autoUploadTimers.keys(); }
    // The local files whose automatic upload is running now.
    QStringList inFlightPaths() const { return m_autoUploadInFlight.keys(); }
    // The files changed again while they were uploading: each goes up once more after.
    QStringList uploadAgainPaths() const { return m_uploadAgain.keys(); }
    // Whether the question about the home folder waits for its answer.
    bool askingAboutHome() const { return m_askingAboutHome; }
    // Whether the watch has taken in the whole tree (changes before that are reported once
    // it has, unless they were in folders it had not reached yet).
    bool watchReady() const;

    // The switch row's texts.
    QString switchTitle() const;
    QString switchSubtitle() const;

    // Turns Auto Upload on for the folders the panes show now; for the home folder itself
    // only once the question was answered yes. Files already there are not uploaded; only
    // later changes are.
    void enableAutoUpload();
    // Turns it off and drops every change still waiting. An upload already transferring
    // runs to its end; one still creating server folders stops before its transfer.
    void disableAutoUpload();
    // (Re)starts the watch of the local root; turns Auto Upload off with a notice when the
    // folder is missing or cannot be watched. The tree is taken in off the UI thread.
    void startAutoUploadWatcher();
    // One change reported by the watch.
    void onAutoUploadFsEvent(const FolderWatchEvent& event);
    // (Re)starts the quiet-time timer of one local file.
    void debounceAutoUpload(const QString& localPath);
    // Uploads one changed file now, unless it is gone, outside the tree or ignored. When it
    // is already being uploaded, it goes up once more after that upload. Finishes when the
    // upload of this change has ended.
    QFuture<void> runAutoUploadForPath(const QString& localPath);
    std::optional<QString> mapScopedLocalToRemote(const QString& localPath) const;
    // Tries to create every folder from the top of the server's tree down to `remoteFolder`,
    // one after another; failures (mostly: it exists already) are passed over.
    QFuture<void> ensureRemoteDirsAlong(const QString& remoteFolder);
    // Called after each change of the local pane's folder: leaving the tree turns Auto
    // Upload off, silently.
    void maybeDisableAutoUploadAfterLocalNav();

signals:
    // What the switch row shows changed.
    void changed();
    // The watch has taken in the whole tree.
    void watchStarted();

private:
    struct RemoteDirChain;
    void createNextRemoteDir(const std::shared_ptr<RemoteDirChain>& chain);
    void stopWatch();
    void cancelTimers();
    void waitQuietTime(const QString& localPath, quint64 wait, int ms);
    void turnOn(const QString& localRoot, const QString& remoteRoot);
    void finishUploadAgain(const QString& localPath, bool runIt);

    QPointer<SftpBrowserState> m_browser;
    RemoteFileSystem& m_remote;
    UploadFile m_uploadFile;
    ShowNotice m_showNotice;
    Confirm m_confirm;
    std::optional<QString> m_homeFolder;
    bool m_askingAboutHome = false;
    WatchFactory m_watchFactory;
    int m_debounceMs = kDefaultDebounceMs;
    Clock* m_clock;

    bool m_autoUploadEnabled = false;
    std::optional<QString> m_autoUploadLocalRoot;
    std::optional<QString> m_autoUploadRemoteRoot;
    FolderWatch* m_autoUploadWatch = nullptr; // a child of this object
    // Each waiting file's current wait under its own number: a timer of an earlier wait
    // that runs out finds another number and does nothing.
    QHash<QString, quint64> m_autoUploadTimers;
    quint64 m_lastWaitId = 0;
    // Each running upload under its own number, so an upload that outlived a switch-off
    // cannot clear the entry of a newer upload of the same file.
    QHash<QString, quint64> m_autoUploadInFlight;
    quint64 m_lastUploadId = 0;
    // The files to upload once more when their running upload ends, with the promise of
    // that next upload.
    QHash<QString, std::shared_ptr<QPromise<void>>> m_uploadAgain;
    // Counts switch-ons: work begun under an earlier one never reaches its transfer.
    quint64 m_enableGeneration = 0;
};

} // namespace corvane
