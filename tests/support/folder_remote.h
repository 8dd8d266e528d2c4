#pragma once
// A RemoteFileSystem served from a real local folder, standing in for an SFTP server:
// remote path "/a/b" is <root>/a/b. Listings read the folder the way an SFTP server does
// (readdir with lstat: "." and ".." included, links reported as links) and report
// errors with the server's status texts. Results are delivered later on the event loop;
// a test may hold listings and release them in any order to stage overlapping waits.
//
// Transfers copy one block per turn of the event loop. An upload writes a temporary file in
// the target's folder and renames it over the target at the end, so the old file stays whole
// until then. Cancelling a transfer's future stops it at its next block: an upload removes its
// temporary file, a download leaves its local file to the caller; the future ends cancelled.
// A test may hold transfers after their first block and release them later.
#include "files/sftp_remote.h"

#include <QList>
#include <QObject>
#include <QPromise>
#include <QString>

#include <memory>

namespace corvane::test {

struct TransferGate;

class FolderRemote : public RemoteFileSystem {
public:
    explicit FolderRemote(QString root);
    ~FolderRemote() override;

    QFuture<QList<RemoteEntry>> list(const QString& path) override;
    QFuture<SftpAttributes> stat(const QString& path) override;
    // "." is the login folder (see setLoginFolder); other paths come back as given.
    QFuture<QString> realPath(const QString& path) override;
    // The folder "." names; "/" unless set. An empty one makes realPath(".") fail, as a
    // server without a login folder would.
    void setLoginFolder(QString folder) { m_loginFolder = std::move(folder); }
    // Options are accepted and not applied.
    QFuture<void> upload(const QString& localFilePath, const QString& remotePath, TransferProgress progress,
                         const SftpUploadOptions& options = {}) override;
    QFuture<void> mkdir(const QString& path) override;
    // Options are accepted and not applied: a download always starts over.
    QFuture<void> download(const QString& remotePath, const QString& localFilePath, TransferProgress progress,
                           const SftpDownloadOptions& options = {}) override;
    QFuture<SftpAttributes> lstat(const QString& path) override;
    QFuture<void> remove(const QString& path) override;
    QFuture<void> rmdir(const QString& path) override;
    // Fails with "Failure" when something exists at `to`, as SFTP version 3 does.
    QFuture<void> rename(const QString& from, const QString& to) override;
    QFuture<void> setAttributes(const QString& path, const SftpAttributes& attrs) override;

    // While held, listings wait until released.
    void setHoldListings(bool hold) { m_hold = hold; }
    qsizetype heldCount() const { return m_held.size(); }
    QString heldPath(qsizetype index) const { return m_held[index].path; }
    // Reads the folder of held listing `index` now and completes it.
    void releaseHeld(qsizetype index);

    // While held, every transfer stops after its first block until released (or cancelled).
    void setHoldTransfers(bool hold);
    // Transfers waiting at the barrier now.
    int heldTransferCount() const;
    // Lets every held transfer go on.
    void releaseTransfers() { setHoldTransfers(false); }

    QString localPathOf(const QString& remotePath) const;
    int listCalls() const { return m_listCalls; }

private:
    QString m_loginFolder = QStringLiteral("/");
    struct Held {
        QString path;
        std::shared_ptr<QPromise<QList<RemoteEntry>>> promise;
    };
    void complete(const QString& path, QPromise<QList<RemoteEntry>>& promise) const;

    QString m_root;
    bool m_hold = false;
    QList<Held> m_held;
    std::shared_ptr<TransferGate> m_gate;
    int m_listCalls = 0;
    // Listings are answered on the event loop in this object's name: one still queued when
    // the folder goes away is dropped (its future ends cancelled), never run on a dead object.
    QObject m_context;
};

} // namespace corvane::test
