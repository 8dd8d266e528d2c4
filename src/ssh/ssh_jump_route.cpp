/*
 * Builds the chain of forward-only connections that carries the target through jump hosts. start()
 * launches hop 0; each hop's authenticated() queues openTunnel(), which opens a tunnel through
 * that hop to the next host, and the tunnel's opened() queues startNext(), which hands the socket
 * to the next hop or the target and starts it. Any hop or tunnel failure goes through failAt(),
 * which aborts the target; the target's failed() then queues shutdown(), whose m_down flag makes
 * every callback still in flight do nothing.
 */
#include "ssh/ssh_jump_route.h"

#include "ssh/ssh_connection.h"
#include "ssh/ssh_tunnel.h"

#include <unistd.h>

namespace corvane {

SshJumpRoute::SshJumpRoute(size_t hopCount, SshConnection* target, QObject* parent)
    : QObject(parent), m_target(target) {
    // Each hop is a child of the route, so it follows the route to the worker thread and is
    // deleted with it.
    for (size_t i = 0; i < hopCount; ++i) {
        auto* hop = new SshConnection;
        hop->setParent(this);
        hop->setForwardOnly();
        m_hops.push_back(hop);
    }
    // One empty slot per hop, filled when that hop authenticates; shutdown() skips slots still
    // empty.
    m_tunnels.resize(hopCount);
}

SshJumpRoute::~SshJumpRoute() {
    shutdown();
}

SshConnectParams SshJumpRoute::hopParams(size_t index) const {
    SshConnectParams hop = m_params.jumpHosts.at(index);
    // The route itself reaches each hop, so a hop's own jump list is dropped.
    hop.jumpHosts.clear();
    if (index > 0)
        hop.proxyCommand.clear(); // carried by the hop before
    // A hop without its own known-hosts paths checks its key against the target's files.
    if (hop.knownHostsPath.isEmpty())
        hop.knownHostsPath = m_params.knownHostsPath;
    if (hop.userKnownHostsPath.isEmpty())
        hop.userKnownHostsPath = m_params.userKnownHostsPath;
    return hop;
}

void SshJumpRoute::start(const SshConnectParams& params) {
    // Hop i takes its params from jumpHosts[i], so the counts must match; a mismatch or a start
    // after shutdown() does nothing.
    if (m_down || m_hops.empty() || params.jumpHosts.size() != m_hops.size())
        return;
    m_params = params;
    for (size_t i = 0; i < m_hops.size(); ++i) {
        SshConnection* hop = m_hops[i];
        // Queued: the next step starts after the hop's round that authenticated it.
        connect(
            hop, &SshConnection::authenticated, this, [this, i] { openTunnel(i); }, Qt::QueuedConnection);
        connect(hop, &SshConnection::failed, this, [this, i](const QString& error) { failAt(i, error); });
    }
    // Once the target failed nothing is carried any more.
    connect(
        m_target, &SshConnection::failed, this, [this] { shutdown(); }, Qt::QueuedConnection);
    m_hops.front()->start(hopParams(0));
}

void SshJumpRoute::openTunnel(size_t index) {
    if (m_down)
        return;
    // With 2 hops: hop 0's tunnel goes to jumpHosts[1], and hop 1's (1 + 1 == 2) goes to the
    // target's host and port.
    const bool toTarget = index + 1 == m_hops.size();
    const QString host = toTarget ? m_params.host : m_params.jumpHosts[index + 1].host;
    const int port = toTarget ? m_params.port : m_params.jumpHosts[index + 1].port;
    auto tunnel = std::make_unique<SshTunnel>(*m_hops[index], host, port);
    SshTunnel* raw = tunnel.get();
    // Stored before open() so shutdown() can close a tunnel that is still opening.
    m_tunnels[index] = std::move(tunnel);
    connect(
        raw, &SshTunnel::opened, this, [this, index, raw] { startNext(index, raw->takeSocket()); },
        Qt::QueuedConnection);
    connect(
        raw, &SshTunnel::failed, this, [this, index](const QString& error) { failAt(index, error); },
        Qt::QueuedConnection);
    raw->open();
}

void SshJumpRoute::startNext(size_t index, int fd) {
    // A negative descriptor means no socket was handed over, so nothing is started.
    if (fd < 0)
        return;
    // No connection took ownership of the descriptor yet, so it is closed here.
    if (m_down) {
        ::close(fd);
        return;
    }
    const bool toTarget = index + 1 == m_hops.size();
    SshConnection* next = toTarget ? m_target : m_hops[index + 1];
    // The transport must be set before start(), otherwise the connection would dial on its own.
    next->setTransport(fd);
    next->start(toTarget ? m_params : hopParams(index + 1));
}

void SshJumpRoute::failAt(size_t index, const QString& error) {
    if (m_down)
        return;
    const SshConnectParams& hop = m_params.jumpHosts.at(index);
    m_target->abort(QStringLiteral("Jump host ") + hostPortText(hop.host, hop.port) + QStringLiteral(": ") +
                    error);
    // The target's failure tears the route down (queued: this may run inside a hop's round).
}

void SshJumpRoute::shutdown() {
    if (m_down)
        return;
    m_down = true;
    // The i-- > 0 form counts from size-1 down to 0 without unsigned underflow; each tunnel is
    // closed before the hop that carries it.
    for (size_t i = m_hops.size(); i-- > 0;) {
        if (m_tunnels[i])
            m_tunnels[i]->close();
        m_hops[i]->shutdown();
    }
}

} // namespace corvane
