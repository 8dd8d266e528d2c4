/*
 * Bridges a forwarded SSH channel to a local socket pair and moves bytes both ways inside the
 * carrier's I/O rounds. open() creates the pair and the channel, registers step() as a listener of
 * the carrier and starts a round. step() retries the non-blocking open until it succeeds or fails,
 * then runs pump(), which drains each direction until it would block. updateNotifiers() then arms
 * socket notifiers so that socket readiness starts another carrier round. finish() ends the
 * tunnel's end when the channel or carrier goes, close() also drops the peer end, and both free
 * the channel through releaseChannel().
 */
#include "ssh/ssh_tunnel.h"

#include "ssh/ssh_connection.h"

#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane {

namespace {

// The most held between the two sides in each direction.
constexpr qsizetype kChunk = 64 * 1024;

} // namespace

SshTunnel::SshTunnel(SshConnection& carrier, QString host, int port, QObject* parent)
    : QObject(parent), m_carrier(carrier), m_host(std::move(host)), m_port(port) {}

SshTunnel::~SshTunnel() {
    // close() resets every handle it releases, so running it again after an explicit close() finds
    // nothing left to free.
    close();
}

// A colon can only come from an IPv6 literal, which is bracketed so the port separator stays
// unambiguous: ("::1", 22) gives "[::1]:22", while ("db", 5432) gives "db:5432".
QString hostPortText(const QString& host, int port) {
    const bool ipv6 = host.contains(QLatin1Char(':'));
    return (ipv6 ? QLatin1Char('[') + host + QLatin1Char(']') : host) + QLatin1Char(':') +
           QString::number(port);
}

QString SshTunnel::destination() const {
    return hostPortText(m_host, m_port);
}

void SshTunnel::open() {
    // The state only moves forward (idle, opening, open, closed), so a second open(), or one after
    // close(), does nothing.
    if (m_state != State::idle)
        return;
    m_state = State::opening;
    int sockets[2] = {-1, -1};
    // Both ends are non-blocking so pump() never stalls the carrier's round, and close-on-exec
    // keeps them out of child processes. On this failure path m_channel is always null, because
    // the assignment only runs once the pair and the session exist.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sockets) != 0 ||
        m_carrier.session() == nullptr || (m_channel = ssh_channel_new(m_carrier.session())) == nullptr) {
        // The entries start at -1, so a non-negative first entry means the pair was made and both
        // ends must be closed.
        if (sockets[0] >= 0) {
            ::close(sockets[0]);
            ::close(sockets[1]);
        }
        m_state = State::closed;
        // The state is already closed, so opened() can never follow this signal.
        emit failed(QStringLiteral("Could not open a channel to ") + destination());
        return;
    }
    m_socket = sockets[0];
    m_peer = sockets[1];
    // The listener has no other way to know the tunnel is gone: the QPointer turns null when the
    // tunnel is destroyed, and later rounds then skip it.
    const QPointer<SshTunnel> self(this);
    m_carrier.addIoListener([self] {
        if (self)
            self->step();
    });
    // Starts a round at once so the first open attempt does not wait for unrelated traffic.
    m_carrier.pumpIo();
}

int SshTunnel::takeSocket() {
    // m_opened stays true after finish(), so the peer end can still be handed out after the
    // channel ended. A second call returns -1 because m_peer was reset.
    if (!m_opened)
        return -1;
    const int fd = m_peer;
    m_peer = -1;
    return fd;
}

void SshTunnel::close() {
    // Notifiers are deleted before their descriptor is closed. The channel is released while
    // m_state still tells whether the server confirmed it, which is why the state is set to closed
    // only afterwards.
    delete m_readNotifier;
    delete m_writeNotifier;
    m_readNotifier = m_writeNotifier = nullptr;
    releaseChannel();
    m_state = State::closed;
    for (int* fd : {&m_socket, &m_peer}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    m_toSocket.clear();
    m_toChannel.clear();
}

bool SshTunnel::carrierLost() const {
    const ssh_session session = m_carrier.session();
    // Either bit means the session can carry no more channel data; a null session counts as lost
    // as well.
    return session == nullptr || (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
}

void SshTunnel::step() {
    // Opening is retried on each round. SSH_AGAIN leaves the state as opening, and the next
    // listener call tries again.
    if (m_state == State::opening) {
        if (carrierLost()) {
            finish();
            emit failed(QStringLiteral("Connection closed"));
            return;
        }
        const QByteArray host = m_host.toUtf8();
        const int rc = ssh_channel_open_forward(m_channel, host.constData(), m_port, "127.0.0.1", 0);
        if (rc == SSH_AGAIN)
            return;
        if (rc != SSH_OK) {
            const QString reason = QString::fromUtf8(ssh_get_error(m_carrier.session()));
            finish();
            emit failed(QStringLiteral("Could not open a channel to %1: %2").arg(destination(), reason));
            return;
        }
        // The open state falls through to pump() in the same pass, so data already waiting moves
        // without another round.
        m_state = State::open;
        m_opened = true;
        emit opened();
    }
    if (m_state == State::open)
        pump();
    // Runs in every state but does nothing unless the tunnel is open with a socket, so no notifier
    // is recreated after finish().
    updateNotifiers();
}

void SshTunnel::pump() {
    if (carrierLost()) {
        finish();
        return;
    }
    // One 64 KiB stack buffer serves both directions. A queue is refilled only once it is empty,
    // so neither queue ever holds more than one read.
    char buffer[kChunk];
    // The far side to the carried connection.
    for (;;) {
        if (!m_toSocket.isEmpty()) {
            const ssize_t sent = ::send(m_socket, m_toSocket.constData(), size_t(m_toSocket.size()),
                                        MSG_NOSIGNAL | MSG_DONTWAIT);
            // A partial send removes only what went out, and the loop retries the rest.
            if (sent > 0) {
                m_toSocket.remove(0, qsizetype(sent));
                continue;
            }
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break; // full: the channel is not read until it drains
            // MSG_NOSIGNAL turns a closed peer end into an EPIPE error instead of SIGPIPE; that
            // error, or any other, ends the tunnel.
            finish();  // the carried connection is gone
            return;
        }
        if (m_channelEof)
            break;
        // The last argument 0 selects the channel's normal stream, not stderr. A result of 0 means
        // nothing is available yet.
        const int got = ssh_channel_read_nonblocking(m_channel, buffer, sizeof buffer, 0);
        if (got > 0) {
            m_toSocket.append(buffer, got);
            continue;
        }
        if (got == SSH_ERROR) {
            finish();
            return;
        }
        // EOF is passed on as a half-close: SHUT_WR lets the carried side read to the end while it
        // can still write back.
        if (got == SSH_EOF || ssh_channel_is_eof(m_channel)) {
            m_channelEof = true;
            ::shutdown(m_socket, SHUT_WR);
        }
        break;
    }
    // The carried connection to the far side.
    for (;;) {
        if (!m_toChannel.isEmpty()) {
            // ssh_channel_write may take only part of the queue, as far as the far side's window
            // allows; the remainder stays queued.
            const int written =
                ssh_channel_write(m_channel, m_toChannel.constData(), uint32_t(m_toChannel.size()));
            if (written == SSH_ERROR) {
                finish();
                return;
            }
            if (written <= 0)
                break; // the far side's window is full; its adjust brings us back here
            m_toChannel.remove(0, written);
            continue;
        }
        if (m_socketEof)
            break;
        // The socket is read only after the channel took everything queued, which mirrors the
        // other direction.
        const ssize_t got = ::recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            m_toChannel.append(buffer, qsizetype(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // recv returns 0 when the carried side shut down or closed. Errors other than EINTR and
        // EAGAIN are treated the same way, as the end of its data.
        m_socketEof = true;
        ssh_channel_send_eof(m_channel);
        break;
    }
    // A channel the far side closed ends the tunnel only once its last bytes reached the socket.
    // Otherwise both streams must be at EOF with both queues empty.
    if (ssh_channel_is_closed(m_channel) && m_toSocket.isEmpty())
        finish();
    else if (m_socketEof && m_channelEof && m_toSocket.isEmpty() && m_toChannel.isEmpty())
        finish();
}

void SshTunnel::finish() {
    // The peer end stays open while not taken: whoever takes it later sees the end at once.
    delete m_readNotifier;
    delete m_writeNotifier;
    m_readNotifier = m_writeNotifier = nullptr;
    // The channel is freed while m_state still holds its pre-finish value, as in close().
    releaseChannel();
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
    m_toSocket.clear();
    m_toChannel.clear();
    m_state = State::closed;
}

void SshTunnel::releaseChannel() {
    // A lost carrier has freed its channels along with its session. A channel the server never
    // confirmed (refused, or still opening) is only freed: a close message for it would name a
    // channel the server does not know, and the server answers that by ending the connection.
    if (m_channel != nullptr && m_carrier.session() != nullptr) {
        if (m_state == State::open)
            ssh_channel_close(m_channel);
        ssh_channel_free(m_channel);
    }
    // Reset in every case, including when the session is already gone and took the channel with
    // it.
    m_channel = nullptr;
}

void SshTunnel::updateNotifiers() {
    // Notifiers watch only the tunnel's own end, and only while data can flow.
    if (m_state != State::open || m_socket < 0)
        return;
    if (m_readNotifier == nullptr) {
        m_readNotifier = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
        m_writeNotifier = new QSocketNotifier(m_socket, QSocketNotifier::Write, this);
        connect(m_readNotifier, &QSocketNotifier::activated, this, &SshTunnel::onSocketActivity);
        connect(m_writeNotifier, &QSocketNotifier::activated, this, &SshTunnel::onSocketActivity);
    }
    // Read readiness is ignored until the channel has taken the last chunk, and for good after the
    // carried side's EOF. This is the backpressure toward the carried connection.
    m_readNotifier->setEnabled(m_toChannel.isEmpty() && !m_socketEof);
    // Write readiness is wanted only while bytes wait for the socket; left enabled on an empty
    // queue, it would fire without pause.
    m_writeNotifier->setEnabled(!m_toSocket.isEmpty());
}

void SshTunnel::onSocketActivity() {
    // Checked here too, because this path starts from the socket rather than from a carrier round.
    if (carrierLost()) {
        finish();
        return;
    }
    // The carrier's round runs step() and then sends what it queued.
    m_carrier.pumpIo();
}

} // namespace corvane
