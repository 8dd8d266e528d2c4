/*
 * Serves the remote file calls from a local folder: each remote path is mapped under the root by
 * localPathOf, and each answer arrives through a future that completes on a later turn of the
 * event loop. Listings either queue complete on m_context or wait in m_held until releaseHeld
 * reads the folder. Single-path calls run their work through later, which turns a thrown
 * RemoteFsError into the future's exception. Transfers build a BlockCopy that shares the
 * TransferGate with this object, copies 64 KiB per turn, and parks at the gate after its first
 * block while the gate holds.
 */
#include "folder_remote.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPointer>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace corvane::test {

namespace {
// Declared ahead of its definition so TransferGate can hold pointers to copies.
struct BlockCopy;
} // namespace

// The barrier of held transfers.
struct TransferGate {
    // Written by setHoldTransfers and read by each copy before every block after its first.
    bool hold = false;
    // A copy is added once, when it first parks. A cancelled copy stays listed after it ends until
    // setHoldTransfers empties the list, so readers filter on atGate and ended.
    std::vector<std::shared_ptr<BlockCopy>> waiting; // kept alive while they wait
};

namespace {

// The status texts an SFTP server sends for the usual errno values.
QString statusText(int err) {
    // Unlisted values fall to the generic text: ENOTDIR, for example, gives "Failure".
    switch (err) {
    case ENOENT:
        return QStringLiteral("No such file");
    case EACCES:
    case EPERM:
        return QStringLiteral("Permission denied");
    default:
        return QStringLiteral("Failure");
    }
}

// Permissions keep the whole st_mode, type bits included, so a folder reports 040755 rather than
// 0755. The times are narrowed to 32 bits.
SftpAttributes attributesOf(const struct stat& st) {
    SftpAttributes a;
    a.size = static_cast<quint64>(st.st_size);
    a.permissions = static_cast<quint32>(st.st_mode);
    a.uid = static_cast<quint32>(st.st_uid);
    a.gid = static_cast<quint32>(st.st_gid);
    a.atime = static_cast<quint32>(st.st_atime);
    a.mtime = static_cast<quint32>(st.st_mtime);
    return a;
}

// The work captures only copied data, never the folder, so the timer needs no context object.
// Anything the work throws becomes the future's exception instead of escaping the event loop.
template <typename T> QFuture<T> later(std::function<T()> work) {
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    QTimer::singleShot(0, [promise, work = std::move(work)] {
        try {
            if constexpr (std::is_void_v<T>)
                work();
            else
                promise->addResult(work());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        // Runs after a result or an exception alike, so every waiter sees the future end.
        promise->finish();
    });
    return promise->future();
}

} // namespace

FolderRemote::FolderRemote(QString root)
    : m_root(std::move(root)), m_gate(std::make_shared<TransferGate>()) {}

FolderRemote::~FolderRemote() {
    // A listing still held is finished with no result.
    for (Held& h : m_held)
        h.promise->finish();
    m_gate->waiting.clear(); // held transfers end cancelled
}

QString FolderRemote::localPathOf(const QString& remotePath) const {
    // With root "/tmp/r", remote "a/../../b" cleans to "/b" and maps to "/tmp/r/b", so no path
    // climbs above the root. Both "" and "/" map to the root itself, with no trailing slash.
    const QString clean = QDir::cleanPath(QStringLiteral("/") + remotePath);
    return m_root + (clean == QLatin1String("/") ? QString() : clean);
}

// Runs synchronously and always finishes the promise. Entries come in readdir order, unsorted.
void FolderRemote::complete(const QString& path, QPromise<QList<RemoteEntry>>& promise) const {
    const QByteArray folder = QFile::encodeName(localPathOf(path));
    DIR* dir = ::opendir(folder.constData());
    if (!dir) {
        promise.setException(std::make_exception_ptr(RemoteFsError(statusText(errno))));
        promise.finish();
        return;
    }
    QList<RemoteEntry> out;
    while (dirent* d = ::readdir(dir)) {
        RemoteEntry e;
        e.name = QFile::decodeName(d->d_name);
        struct stat st {};
        // When lstat fails, the entry is still listed, with default attributes.
        if (::lstat((folder + '/' + d->d_name).constData(), &st) == 0)
            e.attrs = attributesOf(st);
        out.append(e);
    }
    ::closedir(dir);
    promise.addResult(out);
    promise.finish();
}

QFuture<QList<RemoteEntry>> FolderRemote::list(const QString& path) {
    // Counts every call, whether held or queued.
    ++m_listCalls;
    auto promise = std::make_shared<QPromise<QList<RemoteEntry>>>();
    promise->start();
    // The hold is checked only at call time. Turning it off later leaves listings already held in
    // m_held until releaseHeld.
    if (m_hold) {
        m_held.append(Held{path, promise});
    } else {
        // With m_context as context, a call still queued when the folder is destroyed never runs.
        QTimer::singleShot(0, &m_context, [this, path, promise] { complete(path, *promise); });
    }
    return promise->future();
}

// Removing the entry shifts every later held listing down one index. The future has finished by
// the time this returns.
void FolderRemote::releaseHeld(qsizetype index) {
    Held h = m_held.takeAt(index);
    complete(h.path, *h.promise);
}

QFuture<SftpAttributes> FolderRemote::stat(const QString& path) {
    const QByteArray local = QFile::encodeName(localPathOf(path));
    return later<SftpAttributes>([local] {
        struct stat st {};
        if (::stat(local.constData(), &st) != 0)
            throw RemoteFsError(statusText(errno));
        return attributesOf(st);
    });
}

QFuture<QString> FolderRemote::realPath(const QString& path) {
    // Only "." is resolved. Any other path, even a relative one, comes back as a ready future
    // unchanged.
    if (path != QLatin1String("."))
        return QtFuture::makeReadyFuture(path);
    if (m_loginFolder.isEmpty())
        return QtFuture::makeExceptionalFuture<QString>(
            std::make_exception_ptr(RemoteFsError(QStringLiteral("No such file"))));
    return QtFuture::makeReadyFuture(m_loginFolder);
}

QFuture<void> FolderRemote::mkdir(const QString& path) {
    const QByteArray local = QFile::encodeName(localPathOf(path));
    return later<void>([local] {
        // The mode is still reduced by the process umask.
        if (::mkdir(local.constData(), 0755) != 0)
            throw RemoteFsError(errno == EEXIST ? QStringLiteral("Failure") : statusText(errno));
    });
}

namespace {

// Copies in blocks, one block per turn of the event loop, reporting progress after each.
// An upload writes `temporary` and renames it over `target` at the end.
struct BlockCopy : std::enable_shared_from_this<BlockCopy> {
    QPromise<void> promise;
    QFile in, out;
    QString temporary, target; // set for uploads
    TransferProgress progress;
    std::shared_ptr<TransferGate> gate;
    // Bytes written so far. This is the value passed to progress.
    qint64 done = 0;
    // True while the copy is parked at the gate.
    bool atGate = false;
    // Set by both end paths, so a late timer or watcher call returns at once.
    bool ended = false;
    // Wakes a copy waiting at the gate when its future is cancelled; a child of the
    // folder's context, so it never outlives the folder.
    QPointer<QFutureWatcher<void>> cancelWatch;

    // Once ended; possibly inside the watcher's own signal, so it goes later.
    void releaseWatch() {
        if (cancelWatch)
            cancelWatch->deleteLater();
        cancelWatch.clear();
    }

    // Serves failure, cancellation and open errors alike. An upload's temporary file is removed
    // only when the copy failed or was cancelled.
    void end(const std::optional<QString>& failure) {
        ended = true;
        releaseWatch();
        in.close();
        out.close();
        if (!temporary.isEmpty() && (failure || promise.isCanceled()))
            QFile::remove(temporary);
        if (failure)
            promise.setException(std::make_exception_ptr(RemoteFsError(*failure)));
        promise.finish();
    }
    void schedule() {
        // Capturing a shared pointer keeps the copy alive between turns, since nothing else need
        // own it.
        QTimer::singleShot(0, [self = shared_from_this()] { self->next(); });
    }
    void watchForCancel(QObject* context) {
        cancelWatch = new QFutureWatcher<void>(context);
        const std::weak_ptr<BlockCopy> weak = weak_from_this();
        // The weak pointer keeps the watcher from holding the copy alive. On cancel, next sees
        // isCanceled and ends the copy, even while it is parked.
        QObject::connect(cancelWatch, &QFutureWatcherBase::canceled, [weak] {
            if (const auto self = weak.lock())
                self->next();
        });
        cancelWatch->setFuture(promise.future());
    }
    void next() {
        if (ended)
            return;
        if (promise.isCanceled())
            return end(std::nullopt);
        // The first block always passes, so a held transfer has reported progress once before it
        // parks.
        if (gate->hold && done > 0) {
            // Pushed only on arrival, so a later call to next while parked adds no duplicate.
            if (!atGate)
                gate->waiting.push_back(shared_from_this());
            atGate = true;
            return; // until released or cancelled
        }
        atGate = false;
        // A 150 KiB file takes three turns of 65536, 65536 and 22528 bytes, reporting 65536,
        // 131072 and 153600. A fourth turn reads nothing and finishes.
        const QByteArray block = in.read(64 * 1024);
        if (block.isEmpty()) {
            in.close();
            out.close();
            // Only uploads rename. A failed rename goes through end, which removes the temporary
            // file.
            if (!temporary.isEmpty() && ::rename(QFile::encodeName(temporary).constData(),
                                                 QFile::encodeName(target).constData()) != 0)
                return end(statusText(errno));
            ended = true;
            releaseWatch();
            promise.finish();
            return;
        }
        // A short write ends the copy with the generic status text.
        if (out.write(block) != block.size())
            return end(QStringLiteral("Failure"));
        done += block.size();
        if (progress)
            progress(done);
        schedule();
    }
};

// Downloads pass an empty temporary, so they write the target directly and truncate it first.
QFuture<void> copyInBlocks(const QString& from, const QString& to, const QString& temporary,
                           TransferProgress progress, std::shared_ptr<TransferGate> gate, QObject* context) {
    auto copy = std::make_shared<BlockCopy>();
    copy->promise.start();
    QFuture<void> future = copy->promise.future();
    copy->in.setFileName(from);
    copy->out.setFileName(temporary.isEmpty() ? to : temporary);
    if (!temporary.isEmpty()) {
        copy->temporary = temporary;
        copy->target = to;
    }
    copy->progress = std::move(progress);
    copy->gate = std::move(gate);
    // When opening fails, the returned future has already finished with the error, and no watcher
    // or timer is set up.
    if (!copy->in.open(QIODevice::ReadOnly)) {
        copy->end(statusText(errno));
    } else if (!copy->out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        copy->end(statusText(errno));
    } else {
        copy->watchForCancel(context);
        copy->schedule();
    }
    return future;
}

} // namespace

void FolderRemote::setHoldTransfers(bool hold) {
    // Holding only affects each copy's next check. Copies between blocks park on their next turn.
    m_gate->hold = hold;
    if (hold)
        return;
    // The list is swapped out empty first. Only copies still parked are rescheduled, and ended
    // ones are dropped.
    for (const std::shared_ptr<BlockCopy>& copy : std::exchange(m_gate->waiting, {}))
        if (copy->atGate)
            copy->schedule();
}

int FolderRemote::heldTransferCount() const {
    int count = 0;
    for (const std::shared_ptr<BlockCopy>& copy : m_gate->waiting)
        count += copy->atGate && !copy->ended;
    return count;
}

QFuture<void> FolderRemote::upload(const QString& localFilePath, const QString& remotePath,
                                   TransferProgress progress, const SftpUploadOptions&) {
    const QString target = localPathOf(remotePath);
    // The temporary path goes through the same root mapping as the target, so the final rename
    // stays within the folder.
    const QString temporary = localPathOf(uploadTemporaryPath(remotePath));
    return copyInBlocks(localFilePath, target, temporary, std::move(progress), m_gate, &m_context);
}

QFuture<void> FolderRemote::download(const QString& remotePath, const QString& localFilePath,
                                     TransferProgress progress, const SftpDownloadOptions&) {
    return copyInBlocks(localPathOf(remotePath), localFilePath, QString(), std::move(progress), m_gate,
                        &m_context);
}

QFuture<SftpAttributes> FolderRemote::lstat(const QString& path) {
    const QByteArray local = QFile::encodeName(localPathOf(path));
    return later<SftpAttributes>([local] {
        struct stat st {};
        if (::lstat(local.constData(), &st) != 0)
            throw RemoteFsError(statusText(errno));
        return attributesOf(st);
    });
}

QFuture<void> FolderRemote::remove(const QString& path) {
    const QByteArray local = QFile::encodeName(localPathOf(path));
    return later<void>([local] {
        if (::unlink(local.constData()) != 0)
            throw RemoteFsError(statusText(errno));
    });
}

QFuture<void> FolderRemote::rmdir(const QString& path) {
    const QByteArray local = QFile::encodeName(localPathOf(path));
    return later<void>([local] {
        if (::rmdir(local.constData()) != 0)
            throw RemoteFsError(statusText(errno));
    });
}

QFuture<void> FolderRemote::rename(const QString& from, const QString& to) {
    const QByteArray source = QFile::encodeName(localPathOf(from));
    const QByteArray target = QFile::encodeName(localPathOf(to));
    return later<void>([source, target] {
        struct stat st {};
        // lstat also catches a dangling link at the target, which stat would miss.
        if (::lstat(target.constData(), &st) == 0)
            throw RemoteFsError(QStringLiteral("Failure"));
        if (::rename(source.constData(), target.constData()) != 0)
            throw RemoteFsError(statusText(errno));
    });
}

QFuture<void> FolderRemote::setAttributes(const QString& path, const SftpAttributes& attrs) {
    const QByteArray local = QFile::encodeName(localPathOf(path));
    return later<void>([local, attrs] {
        // Masking drops the file-type bits that permissions may carry, such as those attributesOf
        // reports.
        if (attrs.permissions && ::chmod(local.constData(), *attrs.permissions & 07777) != 0)
            throw RemoteFsError(statusText(errno));
        // Times are set only when both are given, in whole seconds.
        if (attrs.atime && attrs.mtime) {
            const struct timespec times[2] = {{static_cast<time_t>(*attrs.atime), 0},
                                              {static_cast<time_t>(*attrs.mtime), 0}};
            if (::utimensat(AT_FDCWD, local.constData(), times, 0) != 0)
                throw RemoteFsError(statusText(errno));
        }
    });
}

} // namespace corvane::test
