#pragma once
// The way to a host behind jump hosts, on the session's worker thread: hop 0 connects
// directly (or through its own proxy command), each hop authenticates in forward-only mode
// and opens a tunnel (direct-tcpip channel) to the next hop, and the last hop's tunnel
// carries the target connection. Host-key and other questions of a hop are the hop's own
// signals (the session relays them like the target's). A hop that fails before the target
// is reached fails the target with "Jump host HOST:PORT: <error>", HOST as written.
//
// Teardown is last hop first: the target is shut down by its owner, then shutdown() closes
// each tunnel and then the hop carrying it, from the last to the first.
#include "ssh/ssh_connect_params.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace corvane {

class SshConnection;
class SshTunnel;

class SshJumpRoute : public QObject {
    Q_OBJECT
public:
    // Creates `hopCount` connections (one per jump host) as children of the route (they move
    // with it to the worker thread). `target` is not owned and must outlive the route's
    // shutdown().
    SshJumpRoute(size_t hopCount, SshConnection* target, QObject* parent = nullptr);
    ~SshJumpRoute() override;

    // The hop connections, first hop first (for connecting their signals before start()).
    const std::vector<SshConnection*>& hops() const { return m_hops; }

    // Worker thread: starts hop 0; the rest follows on its own.
    void start(const SshConnectParams& params);
    // Worker thread: closes the tunnels and the hops, last first. Idempotent.
    void shutdown();

private:
    SshConnectParams hopParams(size_t index) const;
    void openTunnel(size_t index);
    void startNext(size_t index, int fd);
    void failAt(size_t index, const QString& error);

    std::vector<SshConnection*> m_hops;
    std::vector<std::unique_ptr<SshTunnel>> m_tunnels; // m_tunnels[i] runs through m_hops[i]
    SshConnection* m_target;
    SshConnectParams m_params;
    bool m_down = false;
};

} // namespace corvane
