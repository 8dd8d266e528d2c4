#pragma once
// The session's SftpClient seen through the browser's RemoteFileSystem interface.
#include "files/sftp_remote.h"
#include "ssh/sftp_client.h"

#include <QPointer>

namespace corvane {

class SftpClientRemote final : public RemoteFileSystem {
public:
    // `client` is not owned; once it is gone every operation fails with "SFTP client closed".
    explicit SftpClientRemote(SftpClient* client);

    QFuture<QList<RemoteEntry>> list(const QString& path) override;
    QFuture<SftpAttributes> stat(const QString& path) override;
    QFuture<QString> realPath(const QString& path) override;
    QFuture<void> mkdir(const QString& path) override;
    QFuture<void> upload(const QString& localFilePath, const QString& remotePath, TransferProgress progress,
                         const SftpUploadOptions& options = {}) override;
    QFuture<void> download(const QString& remotePath, const QString& localFilePath, TransferProgress progress,
                           const SftpDownloadOptions& options = {}) override;
    QFuture<SftpAttributes> lstat(const QString& path) override;
    QFuture<void> remove(const QString& path) override;
    QFuture<void> rmdir(const QString& path) override;
    QFuture<void> rename(const QString& from, const QString& to) override;
    QFuture<void> setAttributes(const QString& path, const SftpAttributes& attrs) override;

    SftpClient* client() const { return m_client; }
    // Works on `client` from now on (a new one after the old one's channel was lost);
    // what runs on the old one goes on there.
    void setClient(SftpClient* client) { m_client = client; }

private:
    QPointer<SftpClient> m_client;
};

} // namespace corvane
