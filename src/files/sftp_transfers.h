#pragma once
// The SFTP browser's file transfers: uploads from the local pane, the file dialog and drops
// (into the current server folder), downloads into the current local folder by tap or
// drop, downloads through the save dialog, whole folders and selections in either direction,
// their conflict checks and replace questions, and the progress footer they drive, and the
// cancelling of the transfer it shows.
//
// The transfers the user starts wait their turn in one queue: only the running one drives the
// footer. Automatic uploads (no footer) run at once, outside it.
//
// A single file goes through a temporary file next to its target whose name depends only on
// the target. When the connection is lost mid-way, the temporary file stays (a cancel or any
// other failure removes it): the queue then offers to resume the transfer, and a later
// transfer to the same target asks whether to resume it or start over. Folder transfers
// always start over.
//
// Every operation runs on the UI thread and finishes its future when its last step has
// run; failures end as notices, never as a failed future. The object's lifetime is the
// browser's: once it is gone, the remaining steps of a running transfer (notices, state
// changes, re-listings) are dropped, while the transfer itself runs to its end.
#include "files/sftp_browser_state.h"
#include "files/sftp_remote.h"
#include "files/sftp_transfer_queue.h"
#include "files/sftp_transfer_state.h"
#include "files/sftp_tree_transfer.h"

#include <QFuture>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class SftpTransfers : public QObject {
    Q_OBJECT
public:
    // What the transfers ask of the screen; the browser fills these with its dialogs and
    // notice bar, tests with scripted answers.
    struct Ui {
        std::function<QFuture<bool>(const QString& name)> confirmReplaceRemote;
        std::function<QFuture<bool>(const QString& name)> confirmReplaceLocal;
        // `floating` selects the inset notice style.
        std::function<void(const QString& text, bool floating)> notice;
        // The native open dialog with multiple selection; nullopt when cancelled.
        std::function<QFuture<std::optional<QStringList>>()> pickFiles;
        // The native save dialog; nullopt when cancelled.
        std::function<QFuture<std::optional<QString>>(const QString& title, const QString& proposedName)>
            saveFile;
        // A file of a folder transfer whose target exists: on the server (`onServer`) or here.
        std::function<QFuture<SftpConflictAnswer>(const QString& target, bool onServer)> askConflict;
        // A transfer whose target still has what an interrupted try left: the question (see
        // sftpResumeText()) in, "Resume" / "Start over" / "Cancel" out. Without it, transfers
        // start over.
        std::function<QFuture<SftpResumeAnswer>(const QString& question)> askResume;
    };

    // `state`, `remote` and `footer` are not owned and must outlive this object.
    SftpTransfers(SftpBrowserState& state, RemoteFileSystem& remote, SftpTransferFooter& footer, Ui ui,
                  QObject* parent = nullptr);

    // Uploads a local file into the current remote folder under its own name, asking
    // before a replace and showing progress.
    QFuture<void> uploadFileFromDisk(const QString& localFilePath);
    // The native open dialog, then each chosen file with uploadFileFromDisk, one after another.
    QFuture<void> pickLocalFilesToUpload();
    // The upload itself. `userInitiated` asks before replacing and words the folder notice
    // for a user's action; `trackProgress` drives the footer; `showSuccessSnack` shows
    // "Uploaded to …".
    QFuture<void> uploadLocalFileStreaming(const QString& localFilePath, const QString& remoteFilePath,
                                           bool userInitiated, const QString& displayName, bool trackProgress,
                                           bool showSuccessSnack = true);
    // What exists at an upload's target; none when stat fails for any reason.
    QFuture<SftpRemoteConflict> remoteConflict(const QString& remotePath);
    // Downloads a remote file into the current local folder under `name`.
    QFuture<void> downloadToLocalFolder(const QString& remoteFilePath, const QString& name);
    // Downloads an entry of the current remote folder to a place chosen in the save dialog.
    QFuture<void> browseSaveRemoteFile(const RemoteEntry& entry);

    // Moves local files and folders (upload) or absolute remote ones (download) into
    // `targetFolder` as one queued job, recreating folders whole, and lists the target pane
    // again at its end. Problems and a cancel end as notices.
    QFuture<void> transferTree(SftpTreeTransfer::Direction direction, QStringList sources,
                               QString targetFolder);

    SftpTransferQueue& queue() { return *m_queue; }
    // Whether transfers give each file the modification time of its source (on by default).
    void setKeepTimes(bool keep) { m_keepTimes = keep; }
    bool keepTimes() const { return m_keepTimes; }

    // Cancels the transfer the footer shows: it stops, its temporary file goes, and
    // "Transfer cancelled." is shown once it has ended. False when no transfer is shown.
    bool cancelTransfer();
    // Queues again, to continue where it stopped, a job of the queue that failed because the
    // connection was lost. False when the job cannot be resumed.
    bool resumeTransfer(quint64 jobId) { return m_queue->resume(jobId); }

    // The temporary file a download into `target` is written to before it replaces
    // `target`: hidden, in the same folder, ending in ".part"; always the same for the same
    // target, so that a later download can continue what an interrupted one left.
    static QString partialDownloadPath(const QString& target);
    // Whether a file name is one partialDownloadPath() makes (a fresh one included).
    static bool isPartialDownloadName(const QString& name);
    // The size of the temporary file an earlier download into `target` left, when it is one
    // this user may continue: a regular file of this user that no other account can write,
    // reached without a link. Nothing otherwise.
    static std::optional<qint64> resumablePartialSize(const QString& target);
    // Makes an empty temporary file for a download into `target` to write (the download
    // continues it): what is at partialDownloadPath() goes first; when something is in the
    // way that cannot go (another user's file, or one put back at once), a fresh name next to
    // it is used. Never through a link, readable by this user only. Returns its path, or
    // nothing with `error` set.
    static std::optional<QString> createPartialDownload(const QString& target, QString& error);
    // Gives the temporary file of a finished download the usual permissions of a new file and
    // the time `mtime` (when given), then renames it over `target`. It must still be this
    // user's own regular file. Returns the error, empty on success.
    static QString finishPartialDownload(const QString& partial, const QString& target,
                                         std::optional<quint32> mtime);

signals:
    // The footer's fields changed in a way that should be drawn now (begin, throttled
    // progress, clear).
    void footerChanged();

private:
    // A download of one file the user asked for.
    struct Download {
        QString remotePath;
        QString target;
        QString name;
        bool intoLocalFolder = false; // into the local pane's folder, which is then listed again
        QString partial;              // the temporary file; partialDownloadPath() until made anew
    };
    // Asks how to start when the target's temporary file is left from an earlier try, then
    // runs the download.
    QFuture<void> startDownload(const Download& download);
    // The download and the notices and listing that follow it; `resume` continues the
    // temporary file. A job that fails on a lost connection can be resumed from the queue.
    QFuture<void> runDownload(const Download& download, bool resume);
    // What to do about the temporary file of an earlier try (`partialSize` bytes, when there
    // is one) of a transfer of `sourceSize` bytes: asks when it can be continued, else starts
    // over.
    QFuture<SftpResumeAnswer> resumeAnswer(const QString& name, bool upload,
                                           std::optional<qint64> partialSize,
                                           std::optional<qint64> sourceSize);
    // Stats the remote file for its size and time, queues a job that takes the footer over,
    // downloads into the temporary file `partial` next to `target` (made for it, or left by an
    // earlier try, and continued either way) and renames it over `target` (with the remote modification time
    // when times are kept). The temporary file is removed when anything but the loss of the connection fails,
    // leaving an existing target untouched. Fails with the error, or ends cancelled when the download was.
    // `footerId` receives the footer's identity once the job runs; `onResume` is what the queue offers after
    // a lost connection.
    QFuture<void> trackedDownload(const QString& remoteFilePath, const QString& target,
                                  const QString& partial, const QString& name,
                                  const std::shared_ptr<quint64>& footerId,
                                  SftpTransferQueue::Resume onResume);
    void notice(const QString& text, bool floating = false);
    // Hides the footer when the transfer `footerId` still shows it (a later job may own it).
    void clearFooter(quint64 footerId);
    // Adds `start` to the queue; the future ends as the job does (done, failed with its
    // error, or cancelled, also while it waits). A job the queue offers to resume fails with
    // an SftpError of a lost connection.
    QFuture<void> queued(const QString& label, SftpTransferQueue::Direction direction,
                         SftpTransferQueue::Start start, SftpTransferQueue::Resume onResume = {});
    // The transfer the footer shows from now on, for cancelTransfer().
    void track(quint64 footerId, const QFuture<void>& transfer);

    SftpBrowserState& m_state;
    RemoteFileSystem& m_remote;
    SftpTransferFooter& m_footer;
    Ui m_ui;
    SftpTransferQueue* m_queue;
    bool m_keepTimes = true;
    quint64 m_trackedFooterId = 0;
    QFuture<void> m_tracked;
};

} // namespace corvane
