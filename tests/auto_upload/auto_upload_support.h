#pragma once
// Parts the Auto Upload tests share: a server side that records the folders asked for (and
// can hold them) and the uploads that completed, and the browser's own streaming upload as
// Auto Upload calls it, recorded and optionally held before it starts.
#include "files/sftp_async.h"
#include "files/sftp_remote.h"
#include "files/sftp_transfer_state.h"
#include "files/sftp_transfers.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QList>
#include <QObject>
#include <QPromise>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>

namespace corvane::test {

// Forwards to another RemoteFileSystem and records every mkdir, in order. While held,
// mkdir requests wait until released.
class RecordingRemote : public RemoteFileSystem {
public:
    explicit RecordingRemote(RemoteFileSystem& inner) : m_inner(inner) {}
    ~RecordingRemote() override {
        for (const auto& held : m_held)
            held.second->finish();
    }

    QFuture<QList<RemoteEntry>> list(const QString& path) override { return m_inner.list(path); }
    QFuture<SftpAttributes> stat(const QString& path) override { return m_inner.stat(path); }
    QFuture<QString> realPath(const QString& path) override { return m_inner.realPath(path); }
    QFuture<void> upload(const QString& localFilePath, const QString& remotePath, TransferProgress progress,
                         const SftpUploadOptions& options = {}) override {
        QFuture<void> sent = m_inner.upload(localFilePath, remotePath, std::move(progress), options);
        whenFinished(QCoreApplication::instance(), sent, [this, remotePath](const QFuture<void>& f) {
            if (takeVoidOutcome(f).value)
                uploaded.append(remotePath);
        });
        return sent;
    }
    QFuture<void> download(const QString& remotePath, const QString& localFilePath, TransferProgress progress,
                           const SftpDownloadOptions& options = {}) override {
        return m_inner.download(remotePath, localFilePath, std::move(progress), options);
    }
    QFuture<void> mkdir(const QString& path) override {
        mkdirs.append(path);
        if (!m_hold)
            return m_inner.mkdir(path);
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        m_held.append({path, promise});
        return promise->future();
    }

    QFuture<SftpAttributes> lstat(const QString& path) override { return m_inner.lstat(path); }
    QFuture<void> remove(const QString& path) override { return m_inner.remove(path); }
    QFuture<void> rmdir(const QString& path) override { return m_inner.rmdir(path); }
    QFuture<void> rename(const QString& from, const QString& to) override { return m_inner.rename(from, to); }
    QFuture<void> setAttributes(const QString& path, const SftpAttributes& attrs) override {
        return m_inner.setAttributes(path, attrs);
    }

    void setHoldMkdir(bool hold) { m_hold = hold; }
    // Lets every held mkdir go to the server, completing each with its answer.
    void releaseHeld() {
        m_hold = false;
        const auto held = std::exchange(m_held, {});
        for (const auto& [path, promise] : held) {
            m_inner.mkdir(path).then(QCoreApplication::instance(), [promise](const QFuture<void>& made) {
                try {
                    QFuture<void>(made).waitForFinished(); // finished already; rethrows its failure
                } catch (...) {
                    promise->setException(std::current_exception());
                }
                promise->finish();
            });
        }
    }

    QStringList mkdirs;
    QStringList uploaded; // remote paths whose upload completed

private:
    RemoteFileSystem& m_inner;
    bool m_hold = false;
    QList<std::pair<QString, std::shared_ptr<QPromise<void>>>> m_held;
};

// The upload Auto Upload is given in the browser: SftpTransfers' streaming upload without a
// question, footer or success notice. Calls are recorded; while held they wait before they
// start. attach() gives it the browser state once that exists.
class StreamingUpload : public QObject {
public:
    struct Call {
        QString localFilePath;
        QString remoteFilePath;
        QString displayName;
    };

    StreamingUpload(RecordingRemote& remote, std::function<void(const QString&)> showNotice)
        : uploaded(remote.uploaded), m_remote(remote), m_showNotice(std::move(showNotice)) {}

    void attach(SftpBrowserState& state) {
        SftpTransfers::Ui ui;
        ui.notice = [this](const QString& text, bool) { m_showNotice(text); };
        m_transfers = std::make_unique<SftpTransfers>(state, m_remote, m_footer, std::move(ui));
    }

    void detach() { m_transfers.reset(); }

    QFuture<void> operator()(const QString& localFilePath, const QString& remoteFilePath,
                             const QString& displayName) {
        calls.append({localFilePath, remoteFilePath, displayName});
        auto done = std::make_shared<QPromise<void>>();
        done->start();
        auto run = [this, localFilePath, remoteFilePath, displayName, done] {
            ++m_running;
            whenFinished(this,
                         m_transfers->uploadLocalFileStreaming(localFilePath, remoteFilePath, false,
                                                               displayName, false, false),
                         [this, done](const QFuture<void>&) {
                             --m_running;
                             done->finish();
                         });
        };
        if (m_hold)
            m_held.append(run);
        else
            run();
        return done->future();
    }

    void setHold(bool hold) { m_hold = hold; }
    void releaseHeld() {
        m_hold = false;
        const auto held = std::exchange(m_held, {});
        for (const auto& run : held)
            run();
    }
    bool busy() const { return m_running > 0 || !m_held.isEmpty(); }

    QList<Call> calls;
    QStringList& uploaded;

private:
    RecordingRemote& m_remote;
    std::function<void(const QString&)> m_showNotice;
    SftpTransferFooter m_footer;
    std::unique_ptr<SftpTransfers> m_transfers;
    bool m_hold = false;
    QList<std::function<void()>> m_held;
    int m_running = 0;
};

} // namespace corvane::test
