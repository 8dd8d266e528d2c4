#pragma once
// Parts the Auto Upload tests share: a server side that records the folders asked for
// (and can hold them), and a small streaming upload with the checks the browser's
// automatic upload makes (folder in the way, unreadable file, failure notices).
#include "widgets/sftp_async.h"
#include "widgets/sftp_remote.h"
#include "widgets/sftp_transfer_state.h"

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
    QFuture<void> upload(const QString& localFilePath, const QString& remotePath,
                         TransferProgress progress) override {
        return m_inner.upload(localFilePath, remotePath, std::move(progress));
    }
    QFuture<void> download(const QString& remotePath, const QString& localFilePath,
                           TransferProgress progress) override {
        return m_inner.download(remotePath, localFilePath, std::move(progress));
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

private:
    RemoteFileSystem& m_inner;
    bool m_hold = false;
    QList<std::pair<QString, std::shared_ptr<QPromise<void>>>> m_held;
};

// The upload Auto Upload is given: look at the target first (a folder there is skipped
// with its notice, a file is replaced without a question), read the local file's length,
// then stream it up; failures become notices. While held, uploads wait before they start.
class StreamingUpload : public QObject {
public:
    struct Call {
        QString localFilePath;
        QString remoteFilePath;
        QString displayName;
    };

    StreamingUpload(RemoteFileSystem& remote, std::function<void(const QString&)> showNotice)
        : m_remote(remote), m_showNotice(std::move(showNotice)) {}

    QFuture<void> operator()(const QString& localFilePath, const QString& remoteFilePath,
                             const QString& displayName) {
        calls.append({localFilePath, remoteFilePath, displayName});
        auto done = std::make_shared<QPromise<void>>();
        done->start();
        auto run = [this, localFilePath, remoteFilePath, displayName, done] {
            start(localFilePath, remoteFilePath, displayName, done);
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
    QStringList uploaded; // remote paths whose upload completed

private:
    void start(const QString& localFilePath, const QString& remoteFilePath, const QString& displayName,
               const std::shared_ptr<QPromise<void>>& done) {
        ++m_running;
        auto finish = [this, done] {
            --m_running;
            done->finish();
        };
        whenFinished(this, m_remote.stat(remoteFilePath),
                     [=, this](const QFuture<SftpAttributes>& statted) {
                         const AsyncOutcome<SftpAttributes> outcome = takeOutcome(statted);
                         if (remoteConflictOf(outcome.value) == SftpRemoteConflict::directory) {
                             m_showNotice(sftpUploadFolderConflictNotice(displayName, false, remoteFilePath));
                             return finish();
                         }
                         const QFileInfo local(localFilePath);
                         if (!local.isFile()) {
                             m_showNotice(QStringLiteral("Could not read file: No such file: ") + localFilePath);
                             return finish();
                         }
                         whenFinished(this, m_remote.upload(localFilePath, remoteFilePath, {}),
                                      [=, this](const QFuture<void>& sent) {
                                          const AsyncOutcome<bool> result = takeVoidOutcome(sent);
                                          if (result.value)
                                              uploaded.append(remoteFilePath);
                                          else
                                              m_showNotice(QStringLiteral("Upload failed: ") + result.error);
                                          finish();
                                      });
                     });
    }

    RemoteFileSystem& m_remote;
    std::function<void(const QString&)> m_showNotice;
    bool m_hold = false;
    QList<std::function<void()>> m_held;
    int m_running = 0;
};

} // namespace corvane::test
