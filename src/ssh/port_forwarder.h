#pragma once
// Port forwarding over one authenticated connection, on that connection's worker thread.
//
//   local:   listens on this machine; each connection goes to the destination through a
//            direct-tcpip channel (the server connects to it).
//   dynamic: a SOCKS proxy (SOCKS5 CONNECT, SOCKS4, SOCKS4a; see socks_request.h) on this
//            machine; each request's destination is reached through a direct-tcpip channel.
//   remote:  asks the server to listen (tcpip-forward); each forwarded-tcpip channel it opens
//            is connected from this machine to the destination.
//
// Forwarded bytes move within the connection's I/O rounds with flow control both ways: a
// socket is not read while the channel's window is closed or libssh still holds output the
// server's socket did not take, and a channel is not read while what was read from it last has
// not drained into the socket. At most kChunk bytes are held per connection and direction
// (ForwardStats::mostHeld reports the most so far); libssh itself holds at most the channel
// window, kFastWindow while the socket keeps up and its own smaller one otherwise.
//
// What clients and the server may take is bounded (ForwardLimits): connections open at once per
// rule and in total over every forwarder of the process (one beyond either is closed as soon as
// it is accepted, a remote rule's channel as soon as it is taken, and counted as a failed
// connection), and the time a SOCKS client has to send its request. When the process runs out
// of file descriptors, the listeners are not watched until a connection closes (or a second
// passed): a connection the kernel holds for them would otherwise wake this thread without end.
//
// A rule whose listener cannot be set up fails with the reason as the user reads it ("Port 8080
// is already in use on this machine.", "Ports below 1024 need administrator rights.", "The
// server refused the forwarding: ..."). A destination that cannot be reached fails that one
// connection only (counted in ForwardStats::failedConnections), unless the server refuses
// forwarding as such (administratively prohibited) for a local rule: every connection would
// meet the same refusal, so the rule fails. When the connection to the server is lost, every
// rule fails with "The connection to the server was lost.". Texts from the server are
// untrusted: control characters are removed before they are shown.
//
// Only PortForwarding creates it (see port_forwarding.h); every signal is emitted on the
// worker thread.
#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <vector>

class QSocketNotifier;
class QTimer;
struct ssh_channel_struct;

namespace corvane {

class SshConnection;

enum class ForwardKind { local, remote, dynamic };
enum class ForwardState { stopped, starting, listening, failed };

struct ForwardSetup {
    QString id; // the rule's own id, for the signals
    ForwardKind kind = ForwardKind::local;
    // Where the listener is: on this machine (local, dynamic) or on the server (remote).
    QString bindAddress = QStringLiteral("127.0.0.1");
    int bindPort = 0; // remote: 0 lets the server choose
    // local, remote; dynamic rules take it from each request.
    QString destinationHost;
    int destinationPort = 0;
};

struct ForwardLimits {
    // Connections (accepted here, or channels the server opened) open at once for one rule.
    int connectionsPerRule = 256;
    // Connections open at once over every rule of every forwarder of this process.
    int connectionsInTotal = 512;
    // How long a SOCKS client has, from its connection, to send a complete request.
    int socksHandshakeTimeoutMs = 20000;
};

struct ForwardStats {
    int openConnections = 0;
    int failedConnections = 0;
    qint64 bytesSent = 0;        // from this machine to the server
    qint64 bytesReceived = 0;    // from the server to this machine
    QString lastConnectionError; // why the latest failed connection failed
    qint64 mostHeld = 0;         // the most bytes held for one connection and direction
    friend bool operator==(const ForwardStats&, const ForwardStats&) = default;
};

// The text for an error that came from the server: one line, no control characters, at most
// 200 characters.
QString untrustedServerText(const QString& text);

class PortForwarder : public QObject {
    Q_OBJECT
public:
    // The most held per forwarded connection and direction.
    static constexpr qsizetype kChunk = 64 * 1024;
    // The channel window offered to the server while the socket keeps up with it; libssh holds
    // at most this much for a connection whose socket stopped taking data.
    static constexpr qsizetype kFastWindow = 2 * 1024 * 1024;

    explicit PortForwarder(ForwardLimits limits = {});
    // Closes every listener and socket; channels are left to the session (freed with it).
    ~PortForwarder() override;

    // Worker thread. The carrier must be authenticated; it is used until shutdown().
    void attach(SshConnection& carrier);
    // Starts a rule (a rule with the same id is stopped first). starting, then listening or
    // failed follow through stateChanged().
    void start(const ForwardSetup& setup);
    // Stops a rule: its listener and every connection of it close; emits `stopped`.
    void stop(const QString& id);
    // Stops every rule without signals; nothing is used after it.
    void shutdown();

    // The port a listening rule listens on (the one chosen when its setup said 0); 0 otherwise.
    int boundPort(const QString& id) const;

    // Connections open now over every forwarder of this process (what connectionsInTotal caps).
    static int openConnectionsInTotal();
    // After running out of file descriptors, the listeners are watched again after this long
    // even when no connection of this forwarder closed (the descriptors may be held elsewhere).
    static constexpr int kListenRetryMs = 1000;

signals:
    void stateChanged(const QString& id, corvane::ForwardState state, const QString& error);
    // At most every kStatsIntervalMs while anything changed.
    void statsChanged(const QString& id, const corvane::ForwardStats& stats);

public:
    static constexpr int kStatsIntervalMs = 100;

private:
    struct Link;
    struct Rule;

    void round(); // one pass within a round of the carrier
    bool carrierLost() const;
    void loseCarrier();
    void onActivity();
    void onListenerActivity(Rule& rule);
    bool takePlace(Rule& rule);
    void pauseListeners();
    void resumeListeners();
    void scheduleHandshakeTimeout();
    void endLateHandshakes();
    void startListener(Rule& rule);
    void runGlobalRequests();
    void acceptForwardedChannels();
    void stepLink(Rule& rule, Link& link);
    void openChannel(Rule& rule, Link& link, const QString& host, int port);
    void connectDestination(Rule& rule, Link& link);
    void pump(Rule& rule, Link& link);
    int readChannel(Link& link);
    void releaseLinkChannel(Link& link, bool sessionAlive);
    void settleUnanswered();
    void noteHeld(Rule& rule, qsizetype bytes);
    void closeLink(Rule& rule, Link& link);
    void failLink(Rule& rule, Link& link, const QString& error);
    void failRule(Rule& rule, const QString& error);
    void closeRule(Rule& rule, bool freeChannels);
    void setState(Rule& rule, ForwardState state, const QString& error = {});
    void updateLinkNotifiers(Link& link);
    void statsChanging();
    void publishStats();
    Rule* findRule(const QString& id);

    SshConnection* m_carrier = nullptr;
    bool m_listening = false; // registered with the carrier
    bool m_down = false;
    bool m_inRound = false;
    std::vector<std::unique_ptr<Rule>> m_rules;
    // tcpip-forward and cancel-tcpip-forward requests, one at a time (libssh keeps one pending
    // global request per session).
    struct GlobalRequest {
        bool cancel = false;
        QString ruleId;
        QByteArray address;
        int port = 0;
    };
    std::vector<GlobalRequest> m_globalRequests;
    // Channels of closed connections whose open request the server has not answered yet: once
    // it does, a confirmed one is closed (freed at once, the server would keep its connection
    // to the destination until the whole connection ends) and a refused one freed.
    std::vector<ssh_channel_struct*> m_unanswered;
    QTimer* m_statsTimer = nullptr;
    ForwardLimits m_limits;
    // Out of file descriptors: listeners are not watched until a connection closes.
    bool m_listenersPaused = false;
    QTimer* m_listenRetryTimer = nullptr;
    QTimer* m_handshakeTimer = nullptr;   // the next SOCKS client out of time
    std::unique_ptr<char[]> m_readBuffer; // kFastWindow bytes, shared by every connection
};

} // namespace corvane

Q_DECLARE_METATYPE(corvane::ForwardState)
Q_DECLARE_METATYPE(corvane::ForwardStats)
