/*
 * Runs one SshConnection, and an SshJumpRoute when jump hosts are given, on a worker thread
 * created in start(), and talks to them only through queued invocations and queued signal relays.
 * Every relay re-checks m_closed, so nothing reaches the UI after close(). close() posts a
 * shutdown to the worker, which then quits its loop; the thread's finished() deletes the
 * connection, the route and the thread. A process-wide counter tracks worker threads not yet
 * finished.
 */
#include "ssh/ssh_session.h"

#include "ssh/ssh_connection.h"
#include "ssh/ssh_jump_route.h"

#include <QThread>

#include <atomic>

namespace corvane {

int liveSshConnectionCount(); // ssh_connection.cpp

namespace {
// Incremented just before a worker starts, decremented when it finishes.
std::atomic<int> g_liveWorkers{0};
}

SshSession::SshSession(QObject* parent) : QObject(parent) {
    // Both types travel through queued connections, which need them registered with the meta-type
    // system.
    qRegisterMetaType<corvane::HostKeyInfo>();
    qRegisterMetaType<corvane::AuthQuestion>();
}

SshSession::~SshSession() {
    close();
}

void SshSession::start(const SshConnectParams& params) {
    // One attempt per object; start() after close() is ignored as well.
    if (m_started || m_closed)
        return;
    m_started = true;

    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("ssh %1:%2").arg(params.host).arg(params.port));
    m_connection = new SshConnection;
    // Moved before any connection is made, so every queued call and relay targets the worker
    // thread.
    m_connection->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_connection, &QObject::deleteLater);
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    // Direct, so the count drops in the worker thread as it finishes, without waiting for the UI
    // event loop.
    connect(
        m_thread, &QThread::finished, m_thread, [] { --g_liveWorkers; }, Qt::DirectConnection);

    // Queued relays: each one re-checks m_closed, so nothing already in flight is delivered
    // after close().
    auto* c = m_connection;
    relayQuestions(c);
    if (!params.jumpHosts.empty()) {
        // Created on the UI thread with the hops as children; their questions are relayed before
        // the move, which takes the hops along.
        m_route = new SshJumpRoute(params.jumpHosts.size(), c);
        for (SshConnection* hop : m_route->hops())
            relayQuestions(hop);
        m_route->moveToThread(m_thread);
        connect(m_thread, &QThread::finished, m_route, &QObject::deleteLater);
    }
    // Only the target's password is the session's to keep; a hop's belongs to another host.
    connect(
        c, &SshConnection::passwordAccepted, this,
        [this](const QString& password) {
            if (!m_closed)
                emit passwordAccepted(password);
        },
        Qt::QueuedConnection);
    connect(
        c, &SshConnection::authenticated, this,
        [this] {
            if (!m_closed)
                emit authenticated();
        },
        Qt::QueuedConnection);
    connect(
        c, &SshConnection::environmentRefused, this,
        [this](const QString& error) {
            if (!m_closed)
                emit environmentRefused(error);
        },
        Qt::QueuedConnection);
    connect(
        c, &SshConnection::shellOpened, this,
        [this] {
            if (!m_closed)
                emit shellOpened();
        },
        Qt::QueuedConnection);
    // Output is acknowledged once the receivers have handled it, so the worker stops reading
    // while the UI is behind instead of queueing without bound.
    auto acknowledge = [this](qint64 bytes) {
        if (m_closed || m_connection == nullptr)
            return;
        auto* conn = m_connection;
        QMetaObject::invokeMethod(
            conn, [conn, bytes] { conn->acknowledgeOutput(bytes); }, Qt::QueuedConnection);
    };
    connect(
        c, &SshConnection::standardOutput, this,
        [this, acknowledge](const QByteArray& data) {
            if (m_closed)
                return;
            emit standardOutput(data);
            // Acknowledged after the emit, when directly connected receivers have handled the
            // data: a 4096-byte chunk lowers the worker's unacknowledged count by 4096.
            acknowledge(data.size());
        },
        Qt::QueuedConnection);
    connect(
        c, &SshConnection::standardError, this,
        [this, acknowledge](const QByteArray& data) {
            if (m_closed)
                return;
            emit standardError(data);
            acknowledge(data.size());
        },
        Qt::QueuedConnection);
    connect(
        c, &SshConnection::shellEnded, this,
        [this](int status) {
            if (!m_closed)
                emit shellEnded(status);
        },
        Qt::QueuedConnection);
    connect(
        c, &SshConnection::connectionLost, this,
        [this](const QString& error) {
            if (!m_closed)
                emit connectionLost(error);
        },
        Qt::QueuedConnection);
    connect(
        c, &SshConnection::failed, this,
        [this](const QString& error) {
            if (!m_closed)
                emit failed(error);
        },
        Qt::QueuedConnection);

    // Counted before the thread starts, so a thread that finishes at once cannot take the count
    // below its true value.
    ++g_liveWorkers;
    m_thread->start();
    // With jump hosts only the route is started; it starts the target itself once the last tunnel
    // has opened. Both calls are queued, so they run in the worker's event loop.
    if (m_route != nullptr) {
        auto* route = m_route;
        QMetaObject::invokeMethod(
            route, [route, params] { route->start(params); }, Qt::QueuedConnection);
    } else {
        QMetaObject::invokeMethod(
            c, [c, params] { c->start(params); }, Qt::QueuedConnection);
    }
}

void SshSession::relayQuestions(SshConnection* connection) {
    connect(
        connection, &SshConnection::hostKeyDecisionNeeded, this,
        [this](const HostKeyInfo& info) {
            if (!m_closed)
                emit hostKeyDecisionNeeded(info);
        },
        Qt::QueuedConnection);
    connect(
        connection, &SshConnection::hostKeyChanged, this,
        [this](const HostKeyInfo& offered) {
            if (!m_closed)
                emit hostKeyChanged(offered);
        },
        Qt::QueuedConnection);
    connect(
        connection, &SshConnection::authQuestion, this,
        [this](const AuthQuestion& question) {
            if (!m_closed)
                emit authQuestion(question);
        },
        Qt::QueuedConnection);
}

void SshSession::toEveryConnection(std::function<void(SshConnection&)> work) {
    // The pointers are copied here because close() clears the members on the UI thread while the
    // posted work may still be waiting.
    if (m_closed || m_connection == nullptr)
        return;
    auto* c = m_connection;
    auto* route = m_route;
    // Posted to the target, which lives as long as the worker thread; so does the route.
    QMetaObject::invokeMethod(
        c,
        [c, route, work = std::move(work)] {
            // Hops get the work before the target.
            if (route != nullptr) {
                for (SshConnection* hop : route->hops())
                    work(*hop);
            }
            work(*c);
        },
        Qt::QueuedConnection);
}

void SshSession::answerHostKey(bool trust) {
    toEveryConnection([trust](SshConnection& connection) { connection.answerHostKey(trust); });
}

void SshSession::answerAuth(std::optional<QStringList> answers) {
    toEveryConnection(
        [answers = std::move(answers)](SshConnection& connection) { connection.answerAuth(answers); });
}

void SshSession::write(const QByteArray& data) {
    // Empty writes are dropped here without posting anything.
    if (m_closed || m_connection == nullptr || data.isEmpty())
        return;
    auto* c = m_connection;
    QMetaObject::invokeMethod(
        c, [c, data] { c->write(data); }, Qt::QueuedConnection);
}

void SshSession::resize(int columns, int rows, int pixelWidth, int pixelHeight) {
    Q_UNUSED(pixelWidth);
    Q_UNUSED(pixelHeight);
    if (m_closed || m_connection == nullptr)
        return;
    auto* c = m_connection;
    QMetaObject::invokeMethod(
        c, [c, columns, rows] { c->resize(columns, rows); }, Qt::QueuedConnection);
}

void SshSession::runOnConnection(std::function<void(SshConnection&)> work) {
    if (m_closed || m_connection == nullptr)
        return;
    auto* c = m_connection;
    QMetaObject::invokeMethod(
        c, [c, work = std::move(work)] { work(*c); }, Qt::QueuedConnection);
}

void SshSession::close() {
    if (m_closed)
        return;
    m_closed = true;
    if (m_connection == nullptr)
        return;
    // Events already posted are not withdrawn by this, which is why each relay also checks
    // m_closed.
    disconnect(m_connection, nullptr, this, nullptr);
    auto* c = m_connection;
    auto* route = m_route;
    if (route != nullptr) {
        for (SshConnection* hop : route->hops())
            disconnect(hop, nullptr, this, nullptr);
    }
    // The worker closes the connection on its own thread and then ends; the UI never waits.
    // The target goes first, then the hops carrying it, last hop first.
    QMetaObject::invokeMethod(
        c,
        [c, route] {
            // The target first, then the route (tunnels and hops, last first); quit() ends the
            // loop, and finished() deletes the connection, the route and the thread.
            c->shutdown();
            if (route != nullptr)
                route->shutdown();
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    // Cleared at once, so later calls return early and workerThread() returns null.
    m_connection = nullptr;
    m_route = nullptr;
    m_thread = nullptr;
}

int SshSession::liveConnectionCount() {
    return liveSshConnectionCount();
}

int SshSession::liveWorkerCount() {
    // Worker threads of all sessions in the process whose finished() has not yet run.
    return g_liveWorkers.load();
}

} // namespace corvane
