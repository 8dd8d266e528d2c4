#include "files/sftp_client_remote.h"

#include "ssh/sftp_client.h"

#include <QCoreApplication>

namespace corvane {

namespace {

template <typename T> QFuture<T> clientGone() {
    return QtFuture::makeExceptionalFuture<T>(
        std::make_exception_ptr(SftpError(QStringLiteral("SFTP client closed"), sftp::fxConnectionLost)));
}

// The client's futures yield the byte count; the browser only waits for the end.
QFuture<void> dropValue(QFuture<qint64> future) {
    return future.then(QCoreApplication::instance(), [](qint64) {});
}

} // namespace

SftpClientRemote::SftpClientRemote(SftpClient* client) : m_client(client) {}

QFuture<QList<RemoteEntry>> SftpClientRemote::list(const QString& path) {
    if (!m_client)
        return clientGone<QList<RemoteEntry>>();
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

QFuture<void> SftpClientRemote::mkdir(const QString& path) {
    if (!m_client)
        return clientGone<void>();
    return m_client->mkdir(path);
}

QFuture<void> SftpClientRemote::upload(const QString& localFilePath, const QString& remotePath,
                                       TransferProgress progress) {
    if (!m_client)
        return clientGone<void>();
    return dropValue(m_client->upload(localFilePath, remotePath, std::move(progress)));
}

QFuture<void> SftpClientRemote::download(const QString& remotePath, const QString& localFilePath,
                                         TransferProgress progress) {
    if (!m_client)
        return clientGone<void>();
    return dropValue(m_client->download(remotePath, localFilePath, std::move(progress)));
}

} // namespace corvane
