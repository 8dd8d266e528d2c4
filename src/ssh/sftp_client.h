#pragma once
// SftpClient: the SFTP version 3 client of one SshSession, used from the UI thread.
//
// Creating it opens an "sftp" subsystem channel on the session's connection; the work runs
// on the connection's worker thread (SftpChannel) and never blocks the UI thread or the
// shell of the same connection. The client waits for the connection's authentication by
// itself: opened() finishes once the SFTP version exchange is done, or fails when
// authentication fails, the connection closes, or the server refuses the subsystem.
//
// Every operation returns a QFuture that finishes on the UI thread (continuations attached
// with .then(context, ...) or without a context run there). Failures carry an SftpError
// whose message() is the server's own status message (e.g. "No such file"), or tells that
// the channel, the connection or the client was closed. Operations may be called before
// opened() has finished; they run once it has, and fail with its error when it failed.
// Any number of operations may be in flight at once.
//
// Progress callbacks are called on the UI thread with the byte count so far (monotone),
// never after close() or destruction; throttling redraws is the caller's business.
//
// Uploads and downloads of 8 MiB or more also run on up to three more SFTP channels of the
// same connection (one channel moves at most its window per round trip); they are opened on
// first use, reused, and closed with the client.
//
// Uploads never leave a half-written file under the target's name: the data goes to a
// hidden file in the same folder (uploadTemporaryPath(): ".NAME.<tag>.upload", the same for
// the same target), which gets the permission bits of the file it replaces and is renamed
// over it once everything is written. Only a temporary file of this user's own that no other
// account can write is ever continued. A failed or cancelled upload removes it; the server's
// old file stays whole. When the connection is lost the removal cannot go out and the file
// stays: an upload with SftpUploadOptions::resume continues it later.
//
// A download with SftpDownloadOptions::resume continues a local file an earlier try left (a
// regular file of this user's own) instead of making it anew; neither writes through a link
// (so does the caller's own temporary file, see SftpTransfers).
//
// Cancelling: future.cancel() on what upload() or download() returned stops the transfer
// within a round trip or so. The future is cancelled at once (isCanceled()); it finishes
// (isFinished()) once the transfer has stopped: remote handles closed, an upload's temporary
// file removed, the local file closed. A download's partial local file is left for the
// caller to remove. Other operations ignore cancel().
//
// Requests the server does not answer for SftpChannel::kNoAnswerTimeoutMs (60 s) while the
// connection lives fail with "The SFTP server stopped answering.".
//
// close() (or destruction) fails every unfinished future with "SFTP client closed", stops
// transfers (local files are closed, partial files are left for the caller) and closes the
// channel; the SSH connection itself stays up.
//
// Typical use:
//   auto* sftp = new SftpClient(session, this);
//   sftp->opened().then(this, [=] { ...show the browser... })
//                 .onFailed(this, [=](const SftpError& e) { ...show e.message()... });
//   sftp->listDirectory("/").then(this, [](const QList<SftpEntry>& entries) { ... });
//   sftp->upload(localPath, "/srv/file", [](qint64 bytes) { ... });
//   sftp->close(); // or delete sftp
#include "ssh/sftp_protocol.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QPromise>

#include <functional>
#include <memory>
#include <unordered_map>
#include <variant>

namespace corvane {

class SftpChannel;
class SshSession;
struct SftpLink;

class SftpClient : public QObject {
    Q_OBJECT
public:
    using Progress = std::function<void(qint64 bytes)>;

    // `session` must have been started (SshSession::start); a closed or deleted session fails
    // every operation with "Connection closed".
    explicit SftpClient(SshSession* session, QObject* parent = nullptr);
    ~SftpClient() override;

    QFuture<void> opened() const { return m_opened; }
    // True once opened() succeeded, until close() or a failure of the channel.
    bool isOpen() const;
    bool isClosed() const { return m_closed; }

    // Every name of the folder in the server's order ("." and ".." included when the
    // server sends them): OPENDIR, READDIR until end of file, CLOSE.
    QFuture<QList<SftpEntry>> listDirectory(const QString& path);
    // The attributes of what `path` names, following symbolic links.
    QFuture<SftpAttributes> stat(const QString& path);
    // A new folder with the server's default permissions.
    QFuture<void> mkdir(const QString& path);
    // The absolute, canonical form of `path`; "." gives the login folder.
    QFuture<QString> realPath(const QString& path);
    // `flags` are sftp::OpenFlag values; no attributes are sent.
    QFuture<SftpHandle> open(const QString& path, quint32 flags);
    QFuture<void> closeHandle(const SftpHandle& handle);
    // Writes the whole local file to an open handle at offsets from 0, with many WRITE
    // requests in flight; progress reports bytes acknowledged. Yields the bytes written. The
    // handle stays open.
    QFuture<qint64> writeFile(const SftpHandle& handle, const QString& localPath, Progress progress = {});
    // Writes the local file to a temporary file next to `remotePath` and renames it over it
    // (see above); yields the bytes written.
    QFuture<qint64> upload(const QString& localPath, const QString& remotePath, Progress progress = {},
                           const SftpUploadOptions& options = {});
    // Reads the remote file with many READ requests in flight and writes it in order to
    // `localPath` (made anew, or continued from its size with `options.resume`);
    // progress reports the local file's size so far. The remote handle and the local file
    // are closed also after a failure. Yields the local file's size.
    QFuture<qint64> download(const QString& remotePath, const QString& localPath, Progress progress = {},
                             const SftpDownloadOptions& options = {});
    // The temporary file an upload to `remotePath` writes before renaming it over the target.
    static QString uploadTemporaryPath(const QString& remotePath);
    // The attributes of `path` itself, not following a symbolic link.
    QFuture<SftpAttributes> lstat(const QString& path);
    // Removes a file or a symbolic link.
    QFuture<void> remove(const QString& path);
    // Removes an empty folder.
    QFuture<void> rmdir(const QString& path);
    // Renames `from` to `to`; fails when `to` exists.
    QFuture<void> rename(const QString& from, const QString& to);
    // Sets the attributes present in `attrs` (SETSTAT): permissions and/or access and
    // modification times.
    QFuture<void> setAttributes(const QString& path, const SftpAttributes& attrs);

    void close();

signals:
    // The channel ended after it had opened (the connection was lost, the server closed it).
    // Operations fail from then on.
    void channelLost(const QString& error);

private:
    template <typename T>
    using Outcome = std::variant<std::conditional_t<std::is_void_v<T>, std::monostate, T>, SftpError>;
    template <typename T> using Deliver = std::function<void(Outcome<T>)>;

    // Runs `work` with the worker channel on the worker thread and resolves the returned
    // future on the UI thread with what it delivers.
    template <typename T> QFuture<T> submit(std::function<void(SftpChannel&, Deliver<T>)> work);
    // submit() for a transfer that future.cancel() stops: `work` gets what tells it so.
    QFuture<qint64>
    submitTransfer(std::function<void(SftpChannel&, Deliver<qint64>, std::function<bool()> cancelled)> work);
    // Wraps a UI-thread progress callback for the worker thread.
    std::function<void(qint64)> relayProgress(Progress progress);
    void failAll(const SftpError& error);

    QPointer<SshSession> m_session;
    std::shared_ptr<SftpLink> m_link;
    QFuture<void> m_opened;
    bool m_closed = false;
    bool m_openOk = false;
    bool m_channelFailed = false;
    quint64 m_nextOp = 0;
    std::unordered_map<quint64, std::function<void(const SftpError&)>> m_failers;
};

} // namespace corvane
