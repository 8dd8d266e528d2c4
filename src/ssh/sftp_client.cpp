/*
 * Gives the UI thread a future-based face on one SFTP channel that lives on the connection's
 * worker thread. Each operation goes through submit(): the work is posted with runOnConnection,
 * waits for the channel's version exchange, then calls the matching SftpChannel method. The result
 * comes back through SftpLink::post to resolve a QPromise on the client's thread. close() unlinks
 * the client, fails every pending future at once and deletes the channel on the worker thread, so
 * later results are dropped.
 */
#include "ssh/sftp_client.h"

#include "ssh/sftp_channel.h"
#include "ssh/sftp_transfer_jobs.h"
#include "ssh/ssh_connection.h"
#include "ssh/ssh_session.h"

#include <QFutureWatcher>
#include <QMetaObject>

#include <atomic>
#include <mutex>

namespace corvane {

// What the UI-thread client and its worker-thread channel share. `client` is cleared by
// close() under the lock, so nothing is posted to a client that is going away; `channel` is
// only touched on the worker thread.
struct SftpLink {
    // Guards `client` only; post() holds it while queueing, so once close() has taken it and
    // cleared `client`, nothing more is queued to the client.
    std::mutex mutex;
    SftpClient* client = nullptr;
    SftpChannel* channel = nullptr;

    // The check and the queueing happen under one lock, so close() cannot clear `client` between
    // them; the queued call uses `target` as its context and runs on that object's thread.
    template <typename F> void post(F fn) {
        std::lock_guard lock(mutex);
        if (client == nullptr)
            return;
        SftpClient* target = client;
        QMetaObject::invokeMethod(
            target, [target, fn = std::move(fn)]() mutable { fn(*target); }, Qt::QueuedConnection);
    }
};

namespace {

// Used when this client was closed by its owner, as opposed to connectionClosedError() for a
// session or channel that is gone.
SftpError closedError() {
    return SftpError(QStringLiteral("SFTP client closed"), sftp::fxConnectionLost);
}

SftpError connectionClosedError() {
    return SftpError(QStringLiteral("Connection closed"), sftp::fxNoConnection);
}

} // namespace

SftpClient::SftpClient(SshSession* session, QObject* parent)
    : QObject(parent), m_session(session), m_link(std::make_shared<SftpLink>()) {
    m_link->client = this;
    // Without a live session no channel is made, link->channel stays null, and every submit()
    // fails with connectionClosedError().
    if (session != nullptr && !session->isClosed()) {
        session->runOnConnection([link = m_link](SshConnection& connection) {
            auto* channel = new SftpChannel(connection);
            // Clearing the pointer on destruction lets worker-side work that runs later see null
            // and fail instead of touching a deleted channel.
            QObject::connect(channel, &QObject::destroyed, [link] { link->channel = nullptr; });
            QObject::connect(channel, &SftpChannel::channelFailed, channel, [link](const QString& error) {
                link->post([error](SftpClient& client) {
                    // channelLost is emitted at most once, and only after opening succeeded; a
                    // failure while opening reaches callers through whenOpen and the futures
                    // instead.
                    if (client.m_closed || client.m_channelFailed)
                        return;
                    client.m_channelFailed = true;
                    if (client.m_openOk)
                        emit client.channelLost(error);
                });
            });
            link->channel = channel;
        });
    }
    // A QFuture runs one continuation only, so the caller's own continuation on opened() is
    // the one; the open state is posted ahead of the result instead.
    auto link = m_link;
    // The open future's continuation belongs to the caller, so m_openOk cannot be set there and is
    // posted separately.
    m_opened = submit<void>([link](SftpChannel& channel, Deliver<void> deliver) {
        channel.whenOpen([link, deliver](const SftpError* error) {
            if (error) {
                deliver(*error);
                return;
            }
            // Queued before deliver's own post to the same thread, so m_openOk is already set when
            // the opened() future finishes.
            link->post(
                [](SftpClient& client) { client.m_openOk = !client.m_closed && !client.m_channelFailed; });
            deliver(std::monostate{});
        });
    });
}

SftpClient::~SftpClient() {
    close();
}

bool SftpClient::isOpen() const {
    return m_openOk && !m_closed && !m_channelFailed;
}

// The promise is resolved exactly once: either at once below, or by the posted delivery, or by
// close() through m_failers, whichever comes first.
template <typename T> QFuture<T> SftpClient::submit(std::function<void(SftpChannel&, Deliver<T>)> work) {
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    QFuture<T> future = promise->future();
    auto resolve = [promise](Outcome<T> outcome) {
        if (auto* error = std::get_if<SftpError>(&outcome)) {
            promise->setException(std::make_exception_ptr(*error));
        } else {
            if constexpr (!std::is_void_v<T>)
                promise->addResult(std::move(std::get<0>(outcome)));
        }
        promise->finish();
    };
    // These early exits resolve synchronously and register no failer, so the returned future is
    // already finished.
    if (m_closed) {
        resolve(closedError());
        return future;
    }
    if (m_session.isNull() || m_session->isClosed()) {
        resolve(connectionClosedError());
        return future;
    }
    // The id ties a delivery to its failer. A delivery that finds no entry (close() already failed
    // it) is dropped, so no promise finishes twice.
    const quint64 id = ++m_nextOp;
    m_failers.emplace(id, [resolve](const SftpError& error) { resolve(error); });
    auto link = m_link;
    Deliver<T> deliver = [link, id, resolve](Outcome<T> outcome) {
        link->post([id, resolve, outcome = std::move(outcome)](SftpClient& client) mutable {
            if (client.m_failers.erase(id) == 0)
                return; // already failed by close()
            resolve(std::move(outcome));
        });
    };
    // Requests go out only after the version exchange: a server answers nothing before INIT
    // (OpenSSH's ends the session).
    m_session->runOnConnection([link, work = std::move(work), deliver](SshConnection&) {
        // The channel may be missing because the session had no live connection at construction or
        // because close() already deleted it.
        if (link->channel == nullptr) {
            deliver(connectionClosedError());
            return;
        }
        // Waiting here keeps requests from going out before INIT/VERSION; the pointer is checked
        // again because the channel may have been deleted while waiting.
        link->channel->whenOpen([link, work, deliver](const SftpError* error) {
            if (error != nullptr)
                deliver(*error);
            else if (link->channel != nullptr)
                work(*link->channel, deliver);
            else
                deliver(connectionClosedError());
        });
    });
    return future;
}

std::function<void(qint64)> SftpClient::relayProgress(Progress progress) {
    // An empty function tells the channel there is no one to report progress to, so nothing is
    // posted per block.
    if (!progress)
        return {};
    auto link = m_link;
    return [link, progress = std::move(progress)](qint64 bytes) {
        link->post([progress, bytes](SftpClient& client) {
            // Progress posted before close() but run after it is dropped, so no callback fires for
            // a closed client.
            if (!client.m_closed)
                progress(bytes);
        });
    };
}

void SftpClient::failAll(const SftpError& error) {
    // m_failers is moved out before the callbacks run, so a callback that changes the map does not
    // disturb the loop, and the loop repeats until entries added meanwhile are failed too.
    while (!m_failers.empty()) {
        auto failers = std::move(m_failers);
        m_failers.clear();
        for (auto& [id, fail] : failers)
            fail(error);
    }
}

QFuture<QList<SftpEntry>> SftpClient::listDirectory(const QString& path) {
    // Remote paths go to the server as UTF-8 bytes.
    const QByteArray remote = path.toUtf8();
    return submit<QList<SftpEntry>>([remote](SftpChannel& channel, Deliver<QList<SftpEntry>> deliver) {
        channel.list(remote, std::move(deliver));
    });
}

QFuture<SftpAttributes> SftpClient::stat(const QString& path) {
    const QByteArray remote = path.toUtf8();
    return submit<SftpAttributes>([remote](SftpChannel& channel, Deliver<SftpAttributes> deliver) {
        channel.stat(remote, std::move(deliver));
    });
}

QFuture<QString> SftpClient::realPath(const QString& path) {
    const QByteArray remote = path.toUtf8();
    return submit<QString>([remote](SftpChannel& channel, Deliver<QString> deliver) {
        channel.realPath(remote, std::move(deliver));
    });
}

QFuture<void> SftpClient::mkdir(const QString& path) {
    const QByteArray remote = path.toUtf8();
    return submit<void>(
        [remote](SftpChannel& channel, Deliver<void> deliver) { channel.mkdir(remote, std::move(deliver)); });
}

QFuture<SftpHandle> SftpClient::open(const QString& path, quint32 flags) {
    const QByteArray remote = path.toUtf8();
    return submit<SftpHandle>([remote, flags](SftpChannel& channel, Deliver<SftpHandle> deliver) {
        channel.open(remote, flags, std::move(deliver));
    });
}

QFuture<void> SftpClient::closeHandle(const SftpHandle& handle) {
    return submit<void>([handle](SftpChannel& channel, Deliver<void> deliver) {
        channel.closeHandle(handle, std::move(deliver));
    });
}

QFuture<qint64> SftpClient::writeFile(const SftpHandle& handle, const QString& localPath, Progress progress) {
    return submit<qint64>([handle, localPath, relay = relayProgress(std::move(progress))](
                              SftpChannel& channel, Deliver<qint64> deliver) {
        channel.writeFile(handle, localPath, relay, std::move(deliver));
    });
}

QFuture<qint64> SftpClient::submitTransfer(
    std::function<void(SftpChannel&, Deliver<qint64>, std::function<bool()> cancelled)> work) {
    // Shared by the UI thread, which sets it, and the transfer on the worker thread, which reads
    // it every round; hence atomic.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    QFuture<qint64> future =
        submit<qint64>([cancelled, work = std::move(work)](SftpChannel& channel, Deliver<qint64> deliver) {
            work(channel, std::move(deliver), [cancelled] { return cancelled->load(); });
        });
    // A finished future here means submit() failed at once, so there is nothing to cancel and no
    // watcher is made.
    if (future.isFinished())
        return future;
    // The transfer asks the flag every round; the kick makes a round happen now, also when
    // the transfer waits for nothing but the server.
    auto* watcher = new QFutureWatcher<qint64>(this);
    // Cancelling the returned QFuture emits canceled. The flag is set, then a kick runs one round
    // on the worker at once, so a transfer waiting only on the server still notices it.
    connect(watcher, &QFutureWatcherBase::canceled, this, [this, cancelled] {
        cancelled->store(true);
        if (!m_session.isNull() && !m_session->isClosed()) {
            auto link = m_link;
            m_session->runOnConnection([link](SshConnection&) {
                if (link->channel != nullptr)
                    link->channel->kick();
            });
        }
    });
    // The watcher is parented to the client and also deleted once the future finishes, whether it
    // succeeded, failed or was cancelled.
    connect(watcher, &QFutureWatcherBase::finished, watcher, &QObject::deleteLater);
    watcher->setFuture(future);
    return future;
}

QFuture<qint64> SftpClient::upload(const QString& localPath, const QString& remotePath, Progress progress,
                                   const SftpUploadOptions& options) {
    const QByteArray remote = remotePath.toUtf8();
    return submitTransfer(
        [remote, localPath, options, relay = relayProgress(std::move(progress))](
            SftpChannel& channel, Deliver<qint64> deliver, std::function<bool()> cancelled) {
            channel.upload(localPath, remote, relay, std::move(deliver), std::move(cancelled), options);
        });
}

QFuture<qint64> SftpClient::download(const QString& remotePath, const QString& localPath, Progress progress,
                                     const SftpDownloadOptions& options) {
    const QByteArray remote = remotePath.toUtf8();
    return submitTransfer(
        [remote, localPath, options, relay = relayProgress(std::move(progress))](
            SftpChannel& channel, Deliver<qint64> deliver, std::function<bool()> cancelled) {
            channel.download(remote, localPath, relay, std::move(deliver), std::move(cancelled), options);
        });
}

// Converts to the byte path the channel uses and back, so callers see the same temporary name an
// upload writes to.
QString SftpClient::uploadTemporaryPath(const QString& remotePath) {
    return QString::fromUtf8(corvane::uploadTemporaryPath(remotePath.toUtf8()));
}

QFuture<SftpAttributes> SftpClient::lstat(const QString& path) {
    const QByteArray remote = path.toUtf8();
    return submit<SftpAttributes>([remote](SftpChannel& channel, Deliver<SftpAttributes> deliver) {
        channel.lstat(remote, std::move(deliver));
    });
}

QFuture<void> SftpClient::remove(const QString& path) {
    const QByteArray remote = path.toUtf8();
    return submit<void>([remote](SftpChannel& channel, Deliver<void> deliver) {
        channel.remove(remote, std::move(deliver));
    });
}

QFuture<void> SftpClient::rmdir(const QString& path) {
    const QByteArray remote = path.toUtf8();
    return submit<void>(
        [remote](SftpChannel& channel, Deliver<void> deliver) { channel.rmdir(remote, std::move(deliver)); });
}

QFuture<void> SftpClient::rename(const QString& from, const QString& to) {
    const QByteArray source = from.toUtf8();
    const QByteArray target = to.toUtf8();
    return submit<void>([source, target](SftpChannel& channel, Deliver<void> deliver) {
        channel.rename(source, target, std::move(deliver));
    });
}

QFuture<void> SftpClient::setAttributes(const QString& path, const SftpAttributes& attrs) {
    const QByteArray remote = path.toUtf8();
    return submit<void>([remote, attrs](SftpChannel& channel, Deliver<void> deliver) {
        channel.setAttributes(remote, attrs, std::move(deliver));
    });
}

// Safe to call more than once; the destructor calls it too.
void SftpClient::close() {
    if (m_closed)
        return;
    m_closed = true;
    {
        std::lock_guard lock(m_link->mutex);
        // Taking the lock waits for any post() in progress; after this, results and progress from
        // the worker are discarded.
        m_link->client = nullptr;
    }
    // Every pending future fails with closedError() now, without waiting for the worker thread.
    failAll(closedError());
    if (!m_session.isNull() && !m_session->isClosed()) {
        auto link = m_link;
        m_session->runOnConnection([link](SshConnection&) {
            // Deleted on the worker thread, which owns it; its pending operations still get their
            // callbacks there, but their posts find no client.
            delete link->channel; // its destroyed() clears link->channel
        });
    }
}

} // namespace corvane
