#pragma once
// One transfer of several files and whole folders between the local disk and the server, in
// either direction, without widgets.
//
// It first walks the sources: local folders with the file system, remote folders with
// listings (several at once). Links to folders are entered on both sides, except where a
// folder's real path is that of a folder above it: a link back up the tree ends there, while a
// link to a folder elsewhere is copied as a folder. Then it recreates every folder on the
// other side (empty ones too) and moves the files with many of them in flight
// at once: small files are opened, written and closed concurrently instead of one after
// another, while only a few large ones run together, which bounds memory.
//
// A file whose target exists is asked about through AskConflict, one question at a time;
// "Replace all" and "Skip all" answer the rest of this transfer's questions, "Cancel" cancels
// it. Uploads keep the remote rules of RemoteFileSystem::upload (a temporary file renamed over
// the target); downloads go to a temporary ".part" file next to the target that replaces it at
// the end. Names from the server that could leave the target folder are skipped and reported.
//
// cancel() stops every running file transfer, and a walk still going sends no further
// requests; the future ends cancelled once the requests and transfers under way have ended and
// their temporary files are gone. Folders already created stay. While remote folders are
// walked, progressChanged() follows every folder and file found, so the count can be shown.
#include "files/sftp_remote.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPromise>
#include <QSet>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

// What an upload of the local file keeps: its permission bits for a new remote file, and its
// modification time when `keepTimes`. Empty fields when the file cannot be examined.
SftpUploadOptions uploadOptionsOf(const QString& localFilePath, bool keepTimes);

// Gives the local file the modification time `mtime` (seconds since 1970); false when it
// cannot.
bool setLocalModificationTime(const QString& path, quint32 mtime);

enum class SftpConflictAnswer { replace, skip, replaceAll, skipAll, cancel };

// Overall progress: files count as done once transferred, skipped or failed.
struct SftpTreeProgress {
    int filesDone = 0;
    int filesTotal = 0;
    qint64 bytesDone = 0;
    qint64 bytesTotal = 0;
    bool scanning = true; // the sources are still being walked: the totals may grow
    int itemsFound = 0;   // files and folders the walk has found so far
};

class SftpTreeTransfer : public QObject {
    Q_OBJECT
public:
    enum class Direction { upload, download };
    // Asked about a file whose target exists (`target` is its full path on the target side).
    using AskConflict = std::function<QFuture<SftpConflictAnswer>(const QString& target)>;

    // How many files are in flight at once, how many of them may be large, and from which
    // size on a file counts as large.
    struct Limits {
        int filesInFlight = 32;
        int largeFilesInFlight = 2;
        qint64 largeFile = 1024 * 1024;
        int listingsInFlight = 8;
        // How deep folders may nest below a source, and how many files and folders the walk
        // may find in all: a server can answer with endless trees. Beyond either the walk
        // stops and the transfer ends with the problem, nothing moved.
        int maxDepth = 64;
        int maxEntries = 250000;
    };

    // `sources` are local paths (upload) or absolute remote paths (download) of files and
    // folders; each lands in `targetFolder` under its own name. `remote` must outlive this.
    SftpTreeTransfer(RemoteFileSystem& remote, Direction direction, QStringList sources, QString targetFolder,
                     AskConflict askConflict, QObject* parent = nullptr);
    ~SftpTreeTransfer() override;

    void setLimits(const Limits& limits) { m_limits = limits; }
    // Whether every file gets the modification time of its source (on unless turned off).
    // Uploads always give a new file the permission bits of the local one.
    void setKeepTimes(bool keep) { m_keepTimes = keep; }

    // Starts (once) and returns the future of the whole transfer. It never fails: problems
    // with single items are collected in problems(); it ends cancelled after cancel() or a
    // "Cancel" answer.
    QFuture<void> start();
    QFuture<void> future() const { return m_done.future(); }
    void cancel();
    bool isCancelled() const { return m_cancelled; }

    SftpTreeProgress progress() const;
    // Files moved, and files left as they were because of a "Skip" answer.
    int filesTransferred() const { return m_transferred; }
    int filesSkipped() const { return m_skipped; }
    // What went wrong with single items, each naming the item and the reason.
    QStringList problems() const { return m_problems; }

signals:
    void progressChanged();

private:
    struct File {
        QString source;
        QString target;
        qint64 size = 0;
        std::optional<quint32> mtime;      // of a remote source
        std::optional<quint64> listedSize; // of a remote source seen as a regular file
    };
    struct Folder {
        QString target;
        int depth = 0;
    };

    // Walking.
    void scanLocal(const QString& path, const QString& target, int depth, const QStringList& above);
    void scanRemoteSource(const QString& path, const QString& target);
    // `above`: the real paths of the folders that hold it.
    void enterRemoteFolder(const QString& path, const QString& realPath, const QString& target, int depth,
                           const QStringList& above);
    void pumpListings();
    struct Listing {
        QString path, target;
        int depth;
        QStringList chain; // real paths from the top down to this folder's own
    };
    void listed(const Listing& folder, const QList<RemoteEntry>& entries);
    void addRemoteFile(const QString& path, const QString& target, const SftpAttributes& attrs);
    void scanStep(int delta); // counts walking steps; the folders are made once none is left
    // Counts an item the walk found at `depth` whose copy goes to `target`: false when it is
    // not to be taken (its local path would be too long: reported) or the walk went past its
    // bounds (then stopped).
    bool admit(const QString& path, const QString& target, int depth);
    // Ends the walk for good with `reason` as the transfer's problem; nothing is moved.
    void stopWalk(const QString& reason);
    bool walkEnded() const { return m_cancelled || m_walkStopped; }

    // Folders, one depth after another.
    void makeFolders(int depth);
    void folderReady(const Folder& folder, bool created, const QString& error);

    // Files.
    void pump();
    void check(File file);
    void resolve(File file, bool exists, bool isFolder);
    void askNext();
    void apply(const File& file, SftpConflictAnswer answer);
    void transfer(File file);
    void fileEnded(quint64 id, const File& file, const QString& error, bool cancelled);
    bool isLarge(const File& file) const { return file.size >= m_limits.largeFile; }
    void finishIfDone();
    void problem(const QString& text);
    void changed() { emit progressChanged(); }

    RemoteFileSystem& m_remote;
    Direction m_direction;
    QStringList m_sources;
    QString m_targetFolder;
    AskConflict m_ask;
    Limits m_limits;
    bool m_keepTimes = true;
    QPromise<void> m_done;
    bool m_started = false;
    bool m_cancelled = false;
    bool m_finished = false;

    int m_scanSteps = 0;
    int m_entriesSeen = 0;
    bool m_walkStopped = false;
    bool m_scanDone = false;
    std::deque<Listing> m_listings;
    int m_listingsRunning = 0;

    QList<Folder> m_folders;
    QSet<QString> m_newFolders;    // targets created by this transfer
    QSet<QString> m_failedFolders; // targets that could not be made
    int m_foldersPending = 0;
    bool m_foldersDone = false;

    std::deque<File> m_files;     // waiting to be checked
    std::deque<File> m_ready;     // checked or answered, waiting for a slot
    std::deque<File> m_questions; // waiting for an answer
    bool m_asking = false;
    std::optional<SftpConflictAnswer> m_forAll;
    int m_checking = 0;
    int m_running = 0;
    int m_runningLarge = 0;
    quint64 m_nextId = 0;
    QHash<quint64, QFuture<void>> m_transfers;
    QHash<quint64, qint64> m_bytesRunning;

    int m_filesTotal = 0;
    int m_filesDone = 0;
    qint64 m_bytesTotal = 0;
    qint64 m_bytesDone = 0; // of the files that ended
    int m_transferred = 0;
    int m_skipped = 0;
    QStringList m_problems;
};

} // namespace corvane
