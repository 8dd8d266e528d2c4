#pragma once
// What the SFTP browser needs from the server side, as a small interface. The session's
// SFTP client is adapted to it; tests use an implementation over a real local folder.
#include "platform/user_error.h"
#include "ssh/sftp_protocol.h"

#include <QFuture>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace corvane {

// One name of a remote folder listing.
struct RemoteEntry {
    QString name;     // the name inside the folder, without "/"
    QString longName; // the server's long listing line (not shown)
    SftpAttributes attrs;

    bool isDirectory() const { return attrs.isDirectory(); }
};

// An error of a remote operation; message() is the server's status text or why the
// channel failed. Implementations may fail their futures with any std::exception; its
// what() (UTF-8) is then the message shown.
class RemoteFsError : public UserErrorOf<RemoteFsError> {
public:
    explicit RemoteFsError(QString message) : UserErrorOf(std::move(message)) {}
};

// Called with the total number of bytes transferred so far.
using TransferProgress = std::function<void(qint64 bytesSoFar)>;

class RemoteFileSystem {
public:
    virtual ~RemoteFileSystem() = default;

    // Every name of the folder at the absolute `path`, in the server's order, "." and ".."
    // included when the server sends them. Fails when the server answers with an error
    // status or the channel is gone.
    virtual QFuture<QList<RemoteEntry>> list(const QString& path) = 0;

    // The attributes of what `path` names, following symbolic links. Fails when nothing
    // is there or it cannot be examined.
    virtual QFuture<SftpAttributes> stat(const QString& path) = 0;

    // The absolute, canonical form of `path`: "." names the login folder.
    virtual QFuture<QString> realPath(const QString& path) = 0;

    // Uploads the local file to `remotePath` without ever leaving a partial file under that
    // name: writes it block by block (never the whole file in memory) to a temporary name in
    // the same folder, calls `progress` with the bytes acknowledged so far, and replaces the
    // target with it at the end (keeping the target's permission bits). When anything fails,
    // the temporary file is removed and the old file stays whole. Progress is reported on the
    // caller's thread. `options` may give a new file its permission bits and the file its
    // times (see uploadOptionsOf() in sftp_tree_transfer.h).
    virtual QFuture<void> upload(const QString& localFilePath, const QString& remotePath,
                                 TransferProgress progress, const SftpUploadOptions& options = {}) = 0;

    // Creates a folder at the absolute `path`; fails when it cannot (for example because
    // something exists there already).
    virtual QFuture<void> mkdir(const QString& path) = 0;

    // Downloads the remote file (opened for reading) into the local file at
    // `localFilePath`, made anew (or, with `options.resume`, continued from its
    // size when that fits the remote file), writing in order; calls `progress` with the
    // local file's size so far on the caller's thread. Both files are closed at the end, also
    // on failure.
    virtual QFuture<void> download(const QString& remotePath, const QString& localFilePath,
                                   TransferProgress progress, const SftpDownloadOptions& options = {}) = 0;

    // The temporary file upload() writes for `remotePath` before it replaces the target;
    // always the same for the same target. What an interrupted upload left there is continued
    // by an upload with SftpUploadOptions::resume.
    virtual QString uploadTemporaryPath(const QString& remotePath) const;

    // Cancelling a transfer: future.cancel() on what upload() or download() returned stops it
    // within about a second. The future is cancelled at once (isCanceled(); continuations
    // attached with .then() do not run, .onCanceled() ones do) and finishes (isFinished()) once
    // the transfer has stopped: an upload's remote temporary file is removed and the remote
    // file left as it was; a download's local file is closed and left in place, partial, for
    // the caller to remove.

    // The attributes of what `path` names itself: a symbolic link is not followed.
    virtual QFuture<SftpAttributes> lstat(const QString& path) = 0;
    // Removes the file or symbolic link at `path` (never what a link points to).
    virtual QFuture<void> remove(const QString& path) = 0;
    // Removes the empty folder at `path`.
    virtual QFuture<void> rmdir(const QString& path) = 0;
    // Renames `from` to `to`; fails when something exists at `to`.
    virtual QFuture<void> rename(const QString& from, const QString& to) = 0;
    // Sets the fields present in `attrs` (permissions, and access with modification time).
    virtual QFuture<void> setAttributes(const QString& path, const SftpAttributes& attrs) = 0;
};

} // namespace corvane
