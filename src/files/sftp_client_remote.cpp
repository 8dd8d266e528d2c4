/*
 * Adapts an SftpClient to the browser's RemoteFileSystem interface. The client is held through a
 * QPointer, so every method first checks whether it still exists; if it does not, the method
 * returns a future that has already failed. Otherwise the call goes straight to the client. list
 * converts the client's entries into RemoteEntry values. upload and download pass through
 * transferEnd, which turns the client's byte-count future into a plain completion future and
 * passes a cancel back to the running transfer.
 */
#include "files/sftp_client_remote.h"

#include "files/sftp_async.h"
#include "ssh/sftp_client.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QPromise>

#include <memory>

namespace corvane {

namespace {

// The future is already finished when returned and carries an SftpError with status
// fxConnectionLost. Callers therefore meet a closed client on the same error path as a lost
// connection.
template <typename T> QFuture<T> clientGone() {
    return QtFuture::makeExceptionalFuture<T>(
        std::make_exception_ptr(SftpError(QStringLiteral("SFTP client closed"), sftp::fxConnectionLost)));
}

// The client's transfers yield the byte count; the browser only waits for the end. A
// cancel() of the future returned reaches the client's transfer, and the future finishes once
// that one did (its temporary file gone).
QFuture<void> transferEnd(QFuture<qint64> transfer) {
    // The promise is started before its future is handed out, so `end` reads as running until the
    // finished handler below calls finish().
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> end = promise->future();
    // Both watchers are parented to the application, so they outlive this call and the caller.
    // They are freed only by the deleteLater calls in the finished handler.
    QObject* app = QCoreApplication::instance();
    auto* endWatcher = new QFutureWatcher<void>(app);
    auto* transferWatcher = new QFutureWatcher<qint64>(app);
    // Cancelling `end` makes endWatcher emit canceled, and that cancel reaches the client's
    // transfer. Using transferWatcher as the context drops this connection once that watcher is
    // deleted.
    QObject::connect(endWatcher, &QFutureWatcherBase::canceled, transferWatcher,
                     [transfer]() mutable { transfer.cancel(); });
    QObject::connect(transferWatcher, &QFutureWatcherBase::finished, transferWatcher,
                     [promise, transfer, endWatcher, transferWatcher]() mutable {
                         // A future that failed is cancelled too: the failure decides.
                         if (std::exception_ptr failure = failureOf(transfer))
                             promise->setException(failure);
                         else if (transfer.isCanceled())
                             promise->future().cancel();
                         // finish() comes last, after the exception or the cancel state has been
                         // set, so anyone waiting on `end` sees the final outcome.
                         promise->finish();
                         endWatcher->deleteLater();
                         transferWatcher->deleteLater();
                     });
    // Futures are attached only after both connections exist, as Qt advises for QFutureWatcher. A
    // transfer that has already finished still reaches the finished handler.
    endWatcher->setFuture(end);
    transferWatcher->setFuture(transfer);
    return end;
}

} // namespace

// Delegates to SftpClient's static helper, so the browser and the client derive the same temporary
// name for an upload.
QString RemoteFileSystem::uploadTemporaryPath(const QString& remotePath) const {
    return SftpClient::uploadTemporaryPath(remotePath);
}

// m_client is a QPointer, which becomes null when the SftpClient object is destroyed. That is what
// makes the checks below turn into clientGone().
SftpClientRemote::SftpClientRemote(SftpClient* client) : m_client(client) {}

QFuture<QList<RemoteEntry>> SftpClientRemote::list(const QString& path) {
    if (!m_client)
        return clientGone<QList<RemoteEntry>>();
    // The continuation runs in the application object's thread. A failed listing skips the
    // conversion and passes its exception on unchanged.
    return m_client->listDirectory(path).then(
        QCoreApplication::instance(), [](const QList<SftpEntry>& entries) {
            QList<RemoteEntry> out;
            out.reserve(entries.size());
            for (const SftpEntry& e : entries)
                out.append(RemoteEntry{e.name, e.longName, e.attributes});
            return out;
        });
}

QFuture<SftpAttributes> SftpClientRemote::stat(const QString& path) {
    if (!m_client)
        return clientGone<SftpAttributes>();
    return m_client->stat(path);
}

QFuture<QString> SftpClientRemote::realPath(const QString& path) {
    if (!m_client)
        return clientGone<QString>();
    return m_client->realPath(path);
}

QFuture<void> SftpClientRemote::mkdir(const QString& path) {
    if (!m_client)
        return clientGone<void>();
    return m_client->mkdir(path);
}

QFuture<void> SftpClientRemote::upload(const QString& localFilePath, const QString& remotePath,
                                       TransferProgress progress, const SftpUploadOptions& options) {
    if (!m_client)
        return clientGone<void>();
    return transferEnd(m_client->upload(localFilePath, remotePath, std::move(progress), options));
}

QFuture<void> SftpClientRemote::download(const QString& remotePath, const QString& localFilePath,
                                         TransferProgress progress, const SftpDownloadOptions& options) {
    if (!m_client)
        return clientGone<void>();
    return transferEnd(m_client->download(remotePath, localFilePath, std::move(progress), options));
}

QFuture<SftpAttributes> SftpClientRemote::lstat(const QString& path) {
    if (!m_client)
        return clientGone<SftpAttributes>();
    return m_client->lstat(path);
}

QFuture<void> SftpClientRemote::remove(const QString& path) {
    if (!m_client)
        return clientGone<void>();
    return m_client->remove(path);
}

QFuture<void> SftpClientRemote::rmdir(const QString& path) {
    if (!m_client)
        return clientGone<void>();
    return m_client->rmdir(path);
}

QFuture<void> SftpClientRemote::rename(const QString& from, const QString& to) {
    if (!m_client)
        return clientGone<void>();
    return m_client->rename(from, to);
}

QFuture<void> SftpClientRemote::setAttributes(const QString& path, const SftpAttributes& attrs) {
    if (!m_client)
        return clientGone<void>();
    return m_client->setAttributes(path, attrs);
}

} // namespace corvane
