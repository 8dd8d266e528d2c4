#include "folder_remote.h"

#include <QDir>
#include <QFile>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace corvane::test {

namespace {

// The status texts an SFTP server sends for the usual errno values.
QString statusText(int err) {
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

SftpAttributes attributesOf(const struct stat& st) {
    SftpAttributes a;
    a.size = static_cast<quint64>(st.st_size);
    a.permissions = static_cast<quint32>(st.st_mode);
    return a;
}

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
        promise->finish();
    });
    return promise->future();
}

} // namespace

FolderRemote::FolderRemote(QString root) : m_root(std::move(root)) {}

FolderRemote::~FolderRemote() {
    for (Held& h : m_held)
        h.promise->finish();
}

QString FolderRemote::localPathOf(const QString& remotePath) const {
    const QString clean = QDir::cleanPath(QStringLiteral("/") + remotePath);
    return m_root + (clean == QLatin1String("/") ? QString() : clean);
}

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
        if (::lstat((folder + '/' + d->d_name).constData(), &st) == 0)
            e.attrs = attributesOf(st);
        out.append(e);
    }
    ::closedir(dir);
    promise.addResult(out);
    promise.finish();
}

QFuture<QList<RemoteEntry>> FolderRemote::list(const QString& path) {
    ++m_listCalls;
    auto promise = std::make_shared<QPromise<QList<RemoteEntry>>>();
    promise->start();
    if (m_hold) {
        m_held.append(Held{path, promise});
    } else {
        QTimer::singleShot(0, &m_context, [this, path, promise] { complete(path, *promise); });
    }
    return promise->future();
}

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

QFuture<void> FolderRemote::mkdir(const QString& path) {
    const QByteArray local = QFile::encodeName(localPathOf(path));
    return later<void>([local] {
        if (::mkdir(local.constData(), 0755) != 0)
            throw RemoteFsError(errno == EEXIST ? QStringLiteral("Failure") : statusText(errno));
    });
}

namespace {

// Copies in blocks, one block per turn of the event loop, reporting progress after each.
struct BlockCopy : std::enable_shared_from_this<BlockCopy> {
    QPromise<void> promise;
    QFile in, out;
    TransferProgress progress;
    qint64 done = 0;

    void fail(const QString& text) {
        promise.setException(std::make_exception_ptr(RemoteFsError(text)));
        promise.finish();
    }
    void schedule() {
        QTimer::singleShot(0, [self = shared_from_this()] { self->next(); });
    }
    void next() {
        const QByteArray block = in.read(64 * 1024);
        if (block.isEmpty()) {
            in.close();
            out.close();
            promise.finish();
            return;
        }
        if (out.write(block) != block.size())
            return fail(QStringLiteral("Failure"));
        done += block.size();
        if (progress)
            progress(done);
        schedule();
    }
};

QFuture<void> copyInBlocks(const QString& from, const QString& to, TransferProgress progress) {
    auto copy = std::make_shared<BlockCopy>();
    copy->promise.start();
    QFuture<void> future = copy->promise.future();
    copy->in.setFileName(from);
    copy->out.setFileName(to);
    copy->progress = std::move(progress);
    if (!copy->in.open(QIODevice::ReadOnly)) {
        copy->fail(statusText(errno));
    } else if (!copy->out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        copy->fail(statusText(errno));
    } else {
        copy->schedule();
    }
    return future;
}

} // namespace

QFuture<void> FolderRemote::upload(const QString& localFilePath, const QString& remotePath,
                                   TransferProgress progress) {
    return copyInBlocks(localFilePath, localPathOf(remotePath), std::move(progress));
}

QFuture<void> FolderRemote::download(const QString& remotePath, const QString& localFilePath,
                                     TransferProgress progress) {
    return copyInBlocks(localPathOf(remotePath), localFilePath, std::move(progress));
}

} // namespace corvane::test
