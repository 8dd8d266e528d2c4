/*
 * Carries TCP connections over an SSH session for three kinds of rule: local and dynamic rules
 * listen on this machine and open a channel per accepted client (dynamic ones after reading a
 * SOCKS request), while remote rules ask the server to listen and connect each forwarded channel
 * to a destination here. Each Rule owns its Links, and each Link moves through its phases to open
 * and then closed. The carrier's I/O round calls round(), which collects late channel answers,
 * sends queued global requests, takes forwarded channels, steps every live link and drops closed
 * ones. Socket notifiers and timers only call the carrier's pumpIo() to bring that round about. A
 * process-wide atomic counts connections over all forwarders, and statistics are marked dirty and
 * published at most once per timer interval; attach() must come before start(), since without a
 * carrier every rule fails at once.
 */
#include "ssh/port_forwarder.h"

#include "ssh/socks_request.h"
#include "ssh/ssh_connection.h"
#include "ssh/ssh_tunnel.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane {

namespace {

// SSH_MSG_CHANNEL_OPEN_FAILURE reason codes.
constexpr int kAdministrativelyProhibited = 1;
constexpr int kConnectFailed = 2;

// Reported for every rule that was starting or listening when the carrier goes away.
const QString kLost = QStringLiteral("The connection to the server was lost.");
// Prefix for a server's refusal, followed by its sanitized reason, e.g. "The server refused the
// forwarding: connect failed".
const QString kRefused = QStringLiteral("The server refused the forwarding: ");

// Connections taken from a listener per wake-up, so one busy rule does not starve the rest.
constexpr int kAcceptsPerWakeUp = 64;

// Forwarded connections open now in this process, over every forwarder (each on its own
// connection's thread): what ForwardLimits::connectionsInTotal caps.
std::atomic<int> g_openConnections{0};

// accept() failing for want of descriptors or memory: the connection stays queued in the
// kernel and the listener stays readable.
bool outOfResources(int error) {
    // Any other failure, such as EAGAIN once the queue is empty, only ends the accept loop without
    // pausing the listeners.
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Resetting to -1 makes a second call a no-op, so a descriptor closed by closeLink() is not closed
// again by ~Link() after its number may have been reused.
void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// strerror() text converted from the local 8-bit encoding.
QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A channel open failure as libssh words it: "Channel opening failure: channel N error (CODE)
// DESCRIPTION".
struct OpenFailure {
    // 0 when the message did not have the "error (N)" form.
    int code = 0;
    QString description;
};

// For "Channel opening failure: channel 3 error (2) Connection refused" the pattern captures code
// 2 and description "Connection refused"; text without that form keeps code 0 and becomes the
// whole description, sanitized either way since it comes from the server.
OpenFailure openFailure(const char* error) {
    // Static, so the expression is compiled once per process.
    static const QRegularExpression pattern(QStringLiteral("error \\((\\d+)\\) ?(.*)$"));
    const QString text = QString::fromUtf8(error);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return {0, untrustedServerText(text)};
    return {match.captured(1).toInt(), untrustedServerText(match.captured(2))};
}

// Combines the named code with the server's words: code 2 with "Connection refused" gives "connect
// failed (Connection refused)", code 0 with a description gives just the description, code 1 with
// none gives "administratively prohibited", and an unknown code with none gives "channel refused".
QString reasonText(const OpenFailure& failure) {
    QString reason;
    switch (failure.code) {
    case kAdministrativelyProhibited:
        reason = QStringLiteral("administratively prohibited");
        break;
    case kConnectFailed:
        reason = QStringLiteral("connect failed");
        break;
    default:
        break;
    }
    if (failure.description.isEmpty())
        return reason.isEmpty() ? QStringLiteral("channel refused") : reason;
    return reason.isEmpty() ? failure.description : reason + QStringLiteral(" (") + failure.description + ')';
}

// A socket listening on address:port, or the reason it cannot be set up.
int listenOn(const QString& address, int port, QString& error) {
    // A blank address or "localhost" binds the IPv4 loopback rather than every interface; any
    // other text must be a literal address, since names are not resolved here.
    const QString host = address.trimmed().isEmpty() || address == QLatin1String("localhost")
                             ? QStringLiteral("127.0.0.1")
                             : address.trimmed();
    // A null parse means the text was not an address literal, reported as not belonging to this
    // machine.
    const QHostAddress parsed(host);
    if (parsed.isNull()) {
        error = QStringLiteral("%1 is not an address of this machine.").arg(host);
        return -1;
    }
    // sockaddr_storage fits either family; length tells bind() which one was filled in.
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (parsed.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(quint16(port));
        const Q_IPV6ADDR bytes = parsed.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, 16);
        length = sizeof(sockaddr_in6);
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(quint16(port));
        in4->sin_addr.s_addr = htonl(parsed.toIPv4Address());
        length = sizeof(sockaddr_in);
    }
    // Non-blocking so the accept loop in onListenerActivity() ends with EAGAIN instead of waiting;
    // close-on-exec keeps the listener out of child processes.
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = QStringLiteral("Cannot listen on %1: %2").arg(hostPortText(host, port), systemError(errno));
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        // errno is saved before close(), which may overwrite it.
        const int code = errno;
        ::close(fd);
        // Common failures get their own wording; the privileged-port message is used only for
        // EACCES or EPERM below 1024.
        if (code == EADDRINUSE)
            error = QStringLiteral("Port %1 is already in use on this machine.").arg(port);
        else if ((code == EACCES || code == EPERM) && port < 1024)
            error = QStringLiteral("Ports below 1024 need administrator rights.");
        else if (code == EADDRNOTAVAIL)
            error = QStringLiteral("%1 is not an address of this machine.").arg(host);
        else
            error =
                QStringLiteral("Cannot listen on %1: %2").arg(hostPortText(host, port), systemError(code));
        return -1;
    }
    return fd;
}

} // namespace

// Makes server-supplied text fit for one line of display: control and format characters and line
// or paragraph separators become spaces, runs of whitespace collapse, and anything over 200
// characters is cut to 199 plus an ellipsis, so a 250-character reason shows as 200.
QString untrustedServerText(const QString& text) {
    QString clean;
    clean.reserve(text.size());
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            clean += QLatin1Char(' ');
        else
            clean += c;
    }
    clean = clean.simplified();
    if (clean.size() > 200)
        clean = clean.left(199) + QChar(0x2026);
    return clean;
}

// ---- one forwarded connection --------------------------------------------------------------

struct PortForwarder::Link {
    // socks reads a client's proxy request, opening waits for the server's answer to a channel
    // open, resolving waits for a host lookup, connecting waits for a non-blocking connect, and
    // closed links are erased at the end of the round.
    enum class Phase { socks, opening, connecting, resolving, open, closed };
    Phase phase = Phase::opening;
    // Identifies the link to an asynchronous host lookup, which finds it again by rule id and
    // serial instead of keeping a pointer to it.
    quint64 serial = 0;
    int fd = -1;
    ssh_channel channel = nullptr;
    bool channelOpen = false; // the server confirmed it: it is closed with a message of ours
    bool openAsked = false;   // the open request went out; the server's answer may still come
    QString host;             // the destination of the channel (opening) or of the socket (connecting)
    int port = 0;
    // Kept when the peer's address cannot be read; sent to the server as the originator of the
    // channel.
    QString originator = QStringLiteral("127.0.0.1");
    int originatorPort = 0;
    // Present only while a dynamic rule's handshake and channel open run; reset once the channel
    // is open.
    std::unique_ptr<SocksHandshake> socks;
    // Bytes read during the handshake; what is left after the request becomes the first data for
    // the channel.
    QByteArray socksInput;
    // Each holds at most one chunk that the other side did not take yet; while one is non-empty,
    // its source is not read.
    QByteArray toSocket, toChannel;
    bool socketEof = false;
    bool channelEof = false;
    // Compared with half of kFastWindow in readChannel() to decide when to offer the server a
    // larger window again.
    qint64 sinceWindowOffer = 0; // bytes read from the channel since the window was last offered
    QSocketNotifier* readNotifier = nullptr;
    QSocketNotifier* writeNotifier = nullptr;
    bool holdsPlace = false;          // counted in g_openConnections
    QDeadlineTimer handshakeDeadline; // a SOCKS client's request is due by then

    // std::exchange makes the decrement happen once even when both closeLink() and the destructor
    // call this.
    void releasePlace() {
        if (std::exchange(holdsPlace, false))
            g_openConnections.fetch_sub(1);
    }
    // Disabled first so a notifier awaiting deletion fires no more; deleteLater() because it may
    // be the sender of the signal now being handled.
    void dropNotifiers() {
        for (QSocketNotifier** notifier : {&readNotifier, &writeNotifier}) {
            if (*notifier != nullptr) {
                (*notifier)->setEnabled(false);
                (*notifier)->deleteLater(); // may be the one whose signal runs now
            }
            *notifier = nullptr;
        }
    }
    // The channel is not touched here: callers release it first, and otherwise it goes with the
    // session.
    ~Link() {
        dropNotifiers();
        closeFd(fd);
        releasePlace();
    }
};

namespace {

// Gives the channel back. One the server never confirmed (refused, or still opening) is only
// freed: a close message for it would name a channel the server does not know, which ends the
// whole connection.
void releaseChannel(ssh_channel& channel, bool open, bool sessionAlive) {
    if (channel != nullptr && sessionAlive) {
        if (open)
            ssh_channel_close(channel);
        ssh_channel_free(channel);
    }
    channel = nullptr;
}

} // namespace

// One configured forwarding and the connections it carries; its state is reported through
// stateChanged and its statistics through statsChanged.
struct PortForwarder::Rule {
    ForwardSetup setup;
    ForwardState state = ForwardState::stopped;
    // Used only by local and dynamic rules; remote rules listen on the server.
    int listenFd = -1;
    QSocketNotifier* listenNotifier = nullptr;
    // The port actually in use: read back with getsockname() when bindPort was 0, or the one the
    // server granted; forwarded channels are matched to their rule by it.
    int boundPort = 0;
    // True once the server granted the listen, so closeRule() knows a cancel request is owed.
    bool remoteListening = false;
    std::vector<std::unique_ptr<Link>> links;
    ForwardStats stats;
    // Set whenever stats change; publishStats() emits only for dirty rules and clears the flag.
    bool statsDirty = false;

    // Same deleteLater() reasoning as in Link: the notifier may be the one whose signal is being
    // handled.
    ~Rule() {
        if (listenNotifier != nullptr) {
            listenNotifier->setEnabled(false);
            listenNotifier->deleteLater();
        }
        closeFd(listenFd);
    }
};

// ---- the forwarder -------------------------------------------------------------------------

PortForwarder::PortForwarder(ForwardLimits limits) : m_limits(limits) {
    // Registered so states and statistics can travel through queued signal connections.
    qRegisterMetaType<corvane::ForwardState>();
    qRegisterMetaType<corvane::ForwardStats>();
}

PortForwarder::~PortForwarder() {
    // Channels go with the session; only our own sockets are closed here.
    m_down = true;
    m_rules.clear();
}

// A second call is ignored, so one forwarder serves one carrier for its whole life.
void PortForwarder::attach(SshConnection& carrier) {
    if (m_carrier != nullptr)
        return;
    m_carrier = &carrier;
    // Single-shot: statsChanging() arms it only when idle, so a burst of changes is published once
    // per interval.
    m_statsTimer = new QTimer(this);
    m_statsTimer->setSingleShot(true);
    m_statsTimer->setInterval(kStatsIntervalMs);
    connect(m_statsTimer, &QTimer::timeout, this, &PortForwarder::publishStats);
    m_listenRetryTimer = new QTimer(this);
    m_listenRetryTimer->setSingleShot(true);
    m_listenRetryTimer->setInterval(kListenRetryMs);
    connect(m_listenRetryTimer, &QTimer::timeout, this, &PortForwarder::resumeListeners);
    m_handshakeTimer = new QTimer(this);
    m_handshakeTimer->setSingleShot(true);
    connect(m_handshakeTimer, &QTimer::timeout, this, &PortForwarder::endLateHandshakes);
    // The QPointer keeps the carrier from calling round() on a forwarder that has been destroyed.
    const QPointer<PortForwarder> self(this);
    carrier.addIoListener([self] {
        if (self)
            self->round();
    });
}

// Callbacks keep a rule's id rather than a pointer and look it up here, since a rule can be erased
// while they are pending.
PortForwarder::Rule* PortForwarder::findRule(const QString& id) {
    for (const auto& rule : m_rules) {
        if (rule->setup.id == id)
            return rule.get();
    }
    return nullptr;
}

int PortForwarder::openConnectionsInTotal() {
    return g_openConnections.load();
}

// 0 unless the rule is listening, so a starting or failed rule reports no port.
int PortForwarder::boundPort(const QString& id) const {
    for (const auto& rule : m_rules) {
        if (rule->setup.id == id && rule->state == ForwardState::listening)
            return rule->boundPort;
    }
    return 0;
}

// The carrier counts as lost when there is none, it has no session, the session reports closed or
// closed with error, or it is no longer authenticated.
bool PortForwarder::carrierLost() const {
    if (m_carrier == nullptr)
        return true;
    const ssh_session session = m_carrier->session();
    return session == nullptr || (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0 ||
           !m_carrier->isAuthenticated();
}

// After shutdown() nothing starts; starting an id that already exists stops and erases the old
// rule first, so ids stay unique.
void PortForwarder::start(const ForwardSetup& setup) {
    if (m_down)
        return;
    if (Rule* old = findRule(setup.id))
        stop(old->setup.id);
    auto owned = std::make_unique<Rule>();
    Rule& rule = *owned;
    rule.setup = setup;
    // The rule is added before any state is emitted, so a failure still leaves it listed as
    // failed.
    m_rules.push_back(std::move(owned));
    setState(rule, ForwardState::starting);
    if (carrierLost()) {
        failRule(rule, kLost);
        return;
    }
    // A remote rule only queues its request; the round triggered by pumpIo() sends it, and
    // runGlobalRequests() moves the rule to listening or failed.
    if (setup.kind == ForwardKind::remote) {
        m_globalRequests.push_back({false, setup.id, setup.bindAddress.toUtf8(), setup.bindPort});
        m_carrier->pumpIo();
        return;
    }
    startListener(rule);
}

void PortForwarder::startListener(Rule& rule) {
    QString error;
    rule.listenFd = listenOn(rule.setup.bindAddress, rule.setup.bindPort, error);
    if (rule.listenFd < 0) {
        failRule(rule, error);
        return;
    }
    // getsockname() reports the port the kernel picked when bindPort was 0.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(rule.listenFd, reinterpret_cast<sockaddr*>(&bound), &length);
    rule.boundPort = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                                 : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    rule.listenNotifier = new QSocketNotifier(rule.listenFd, QSocketNotifier::Read, this);
    // Starts disabled while listeners are paused for lack of descriptors; resumeListeners()
    // enables it later.
    rule.listenNotifier->setEnabled(!m_listenersPaused);
    const QString id = rule.setup.id;
    connect(rule.listenNotifier, &QSocketNotifier::activated, this, [this, id] {
        if (Rule* r = findRule(id))
            onListenerActivity(*r);
    });
    setState(rule, ForwardState::listening);
}

// Stops and forgets the rule; stateChanged is emitted only if it was not already stopped, and the
// final statistics go out at once rather than after the timer.
void PortForwarder::stop(const QString& id) {
    for (auto it = m_rules.begin(); it != m_rules.end(); ++it) {
        if ((*it)->setup.id != id)
            continue;
        Rule& rule = **it;
        closeRule(rule, true);
        const bool wasStopped = rule.state == ForwardState::stopped;
        rule.state = ForwardState::stopped;
        rule.statsDirty = true;
        publishStats();
        if (!wasStopped)
            emit stateChanged(id, ForwardState::stopped, {});
        // Returns right after erasing, so the loop's iterator is not used again.
        m_rules.erase(it);
        if (!carrierLost())
            m_carrier->pumpIo(); // a cancel request goes out
        return;
    }
}

// Frees channels still waiting for an open answer, marks the forwarder down so later callbacks and
// start() do nothing, and stops the retry and handshake timers.
void PortForwarder::shutdown() {
    if (m_down)
        return;
    for (const auto& rule : m_rules)
        closeRule(*rule, true);
    m_rules.clear();
    if (m_carrier != nullptr && m_carrier->session() != nullptr) {
        for (ssh_channel channel : m_unanswered)
            ssh_channel_free(channel);
    }
    m_unanswered.clear();
    m_down = true;
    for (QTimer* timer : {m_listenRetryTimer, m_handshakeTimer}) {
        if (timer != nullptr)
            timer->stop();
    }
}

// Tears down the rule's listener and every link; channels are given back only when freeChannels is
// set and a session exists, and a remote rule that was granted a listen queues a cancel request.
void PortForwarder::closeRule(Rule& rule, bool freeChannels) {
    if (rule.listenNotifier != nullptr) {
        rule.listenNotifier->setEnabled(false);
        rule.listenNotifier->deleteLater();
        rule.listenNotifier = nullptr;
    }
    closeFd(rule.listenFd);
    const bool sessionAlive = freeChannels && m_carrier != nullptr && m_carrier->session() != nullptr;
    for (const auto& link : rule.links) {
        releaseLinkChannel(*link, sessionAlive);
        link->dropNotifiers();
        closeFd(link->fd);
        link->phase = Link::Phase::closed;
    }
    rule.links.clear();
    // Connections just closed free descriptors, so paused listeners can try again.
    resumeListeners(); // the descriptors of those connections are free again
    if (rule.stats.openConnections != 0) {
        rule.stats.openConnections = 0;
        rule.statsDirty = true;
    }
    // (A request still on its way is cancelled once granted, see runGlobalRequests().)
    if (rule.remoteListening && sessionAlive && !carrierLost())
        m_globalRequests.push_back({true, rule.setup.id, rule.setup.bindAddress.toUtf8(), rule.boundPort});
    rule.remoteListening = false;
}

void PortForwarder::setState(Rule& rule, ForwardState state, const QString& error) {
    rule.state = state;
    emit stateChanged(rule.setup.id, state, error);
}

// Closing first means the failed state is reported once the rule's resources are gone.
void PortForwarder::failRule(Rule& rule, const QString& error) {
    closeRule(rule, true);
    statsChanging();
    setState(rule, ForwardState::failed, error);
}

// Only starting or listening rules become failed; stopped or already failed ones are left as they
// are.
void PortForwarder::loseCarrier() {
    for (const auto& rule : m_rules) {
        if (rule->state == ForwardState::starting || rule->state == ForwardState::listening) {
            closeRule(*rule, true);
            setState(*rule, ForwardState::failed, kLost);
        }
    }
    // Queued requests are dropped since there is no session to send them on.
    m_globalRequests.clear();
    m_unanswered.clear(); // freed with the session
    statsChanging();
}

// Handles readiness on any link's socket.
void PortForwarder::onActivity() {
    if (m_down)
        return;
    if (carrierLost()) {
        loseCarrier();
        return;
    }
    // The carrier's round runs round() and then sends what it queued.
    m_carrier->pumpIo();
}

// Accepts up to kAcceptsPerWakeUp clients, each counted against both connection caps and then
// either given a SOCKS deadline or a channel to the fixed destination.
void PortForwarder::onListenerActivity(Rule& rule) {
    if (m_down)
        return;
    if (carrierLost()) {
        loseCarrier();
        return;
    }
    // Stops early if the listener's descriptor has been closed.
    for (int i = 0; i < kAcceptsPerWakeUp && rule.listenFd >= 0; ++i) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(rule.listenFd, reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Pausing disables every listener for kListenRetryMs, since a listener left readable
            // would fire again at once with the same error.
            if (outOfResources(errno))
                pauseListeners();
            break;
        }
        // A refused client is counted as a failed connection by takePlace().
        if (!takePlace(rule)) {
            ::close(fd); // the client sees its connection end at once
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // The counter persists over calls and forwarders; a rule gets links only from this counter
        // or the one in acceptForwardedChannels(), so serials stay distinct within a rule.
        static quint64 serials = 0;
        auto link = std::make_unique<Link>();
        link->serial = ++serials;
        link->fd = fd;
        link->holdsPlace = true;
        const QHostAddress address(reinterpret_cast<sockaddr*>(&peer));
        if (!address.isNull()) {
            link->originator = address.toString();
            link->originatorPort = peer.ss_family == AF_INET6
                                       ? ntohs(reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);
        }
        Link& added = *link;
        rule.links.push_back(std::move(link));
        ++rule.stats.openConnections;
        rule.statsDirty = true;
        // The channel request itself goes out from stepLink() during the round that pumpIo() below
        // brings about.
        if (rule.setup.kind == ForwardKind::dynamic) {
            added.phase = Link::Phase::socks;
            added.socks = std::make_unique<SocksHandshake>();
            added.handshakeDeadline = QDeadlineTimer(m_limits.socksHandshakeTimeoutMs);
            scheduleHandshakeTimeout();
        } else {
            openChannel(rule, added, rule.setup.destinationHost, rule.setup.destinationPort);
        }
        updateLinkNotifiers(added);
    }
    statsChanging();
    m_carrier->pumpIo();
}

// Reserves a place under both caps or records why not: the per-rule count is the rule's live
// links, and the global counter is raised first and lowered again on overflow, so threads can
// never both take the last place; e.g. with connectionsInTotal 100 and 100 open, fetch_add returns
// 100, the count goes back to 100 and the client is refused.
bool PortForwarder::takePlace(Rule& rule) {
    const int open = int(std::count_if(rule.links.begin(), rule.links.end(),
                                       [](const auto& link) { return link->phase != Link::Phase::closed; }));
    QString refusal;
    if (open >= m_limits.connectionsPerRule) {
        refusal = QStringLiteral("Refused a connection: the rule already has %1 open.").arg(open);
    } else if (g_openConnections.fetch_add(1) >= m_limits.connectionsInTotal) {
        g_openConnections.fetch_sub(1);
        refusal = QStringLiteral("Refused a connection: %1 forwarded connections are already open.")
                      .arg(m_limits.connectionsInTotal);
    } else {
        return true;
    }
    ++rule.stats.failedConnections;
    rule.stats.lastConnectionError = refusal;
    rule.statsDirty = true;
    statsChanging();
    return false;
}

// The retry timer resumes listening after kListenRetryMs even if no connection closes before then.
void PortForwarder::pauseListeners() {
    m_listenersPaused = true;
    for (const auto& rule : m_rules) {
        if (rule->listenNotifier != nullptr)
            rule->listenNotifier->setEnabled(false);
    }
    if (m_listenRetryTimer != nullptr)
        m_listenRetryTimer->start();
}

// Called whenever a descriptor is freed; does nothing unless listeners are paused.
void PortForwarder::resumeListeners() {
    if (!m_listenersPaused || m_down)
        return;
    m_listenersPaused = false;
    if (m_listenRetryTimer != nullptr)
        m_listenRetryTimer->stop();
    for (const auto& rule : m_rules) {
        if (rule->listenNotifier != nullptr)
            rule->listenNotifier->setEnabled(true);
    }
}

// Arms one timer for the earliest deadline among links still in the SOCKS phase, or stops it when
// none remain; a deadline already past gives a zero interval.
void PortForwarder::scheduleHandshakeTimeout() {
    if (m_handshakeTimer == nullptr)
        return;
    std::optional<QDeadlineTimer> next;
    for (const auto& rule : m_rules) {
        for (const auto& link : rule->links) {
            if (link->phase == Link::Phase::socks && (!next || link->handshakeDeadline < *next))
                next = link->handshakeDeadline;
        }
    }
    if (!next)
        m_handshakeTimer->stop();
    else
        m_handshakeTimer->start(int(std::max<qint64>(next->remainingTime(), 0)));
}

// Links that missed their deadline are closed here and erased by the next round.
void PortForwarder::endLateHandshakes() {
    if (m_down)
        return;
    for (const auto& rule : m_rules) {
        for (const auto& link : rule->links) {
            if (link->phase == Link::Phase::socks && link->handshakeDeadline.hasExpired())
                failLink(*rule, *link, QStringLiteral("A client sent no complete proxy request in time."));
        }
    }
    scheduleHandshakeTimeout();
    statsChanging();
    if (!carrierLost())
        m_carrier->pumpIo(); // the round drops the closed connections
}

// Only allocates the channel; the open request is sent by stepLink() in the opening phase.
void PortForwarder::openChannel(Rule& rule, Link& link, const QString& host, int port) {
    link.phase = Link::Phase::opening;
    link.host = host;
    link.port = port;
    link.channel = ssh_channel_new(m_carrier->session());
    if (link.channel == nullptr)
        failLink(rule, link, QStringLiteral("Could not open a channel to ") + hostPortText(host, port));
}

// ---- I/O rounds ----------------------------------------------------------------------------

void PortForwarder::round() {
    // m_inRound keeps a call made while a round runs from starting another.
    if (m_down || m_inRound || m_carrier == nullptr)
        return;
    if (carrierLost()) {
        loseCarrier();
        return;
    }
    m_inRound = true;
    // Late answers are collected before new requests and channels so unanswered channels are given
    // back promptly.
    settleUnanswered();
    runGlobalRequests();
    acceptForwardedChannels();
    for (const auto& rule : m_rules) {
        // The index loop re-reads size() on each pass, so when stepLink() fails the whole rule and
        // its links are cleared the loop simply ends.
        for (size_t i = 0; i < rule->links.size(); ++i) {
            Link& link = *rule->links[i];
            if (link.phase != Link::Phase::closed)
                stepLink(*rule, link);
        }
        // stepLink() may have failed the whole rule (its links are gone then).
        auto& links = rule->links;
        links.erase(std::remove_if(links.begin(), links.end(),
                                   [](const auto& link) { return link->phase == Link::Phase::closed; }),
                    links.end());
        // Resynchronizes the count with the links that survived, so the statistics match what is
        // actually open.
        if (rule->stats.openConnections != int(links.size())) {
            rule->stats.openConnections = int(links.size());
            rule->statsDirty = true;
        }
        if (rule->statsDirty)
            statsChanging();
    }
    m_inRound = false;
}

// Sends queued listen and cancel requests in order; SSH_AGAIN leaves the head in place for a later
// round so none overtakes another.
void PortForwarder::runGlobalRequests() {
    const ssh_session session = m_carrier->session();
    while (!m_globalRequests.empty()) {
        GlobalRequest& request = m_globalRequests.front();
        int bound = 0;
        const int rc = request.cancel
                           ? ssh_channel_cancel_forward(session, request.address.constData(), request.port)
                           : ssh_channel_listen_forward(
                                 session, request.address.isEmpty() ? nullptr : request.address.constData(),
                                 request.port, &bound);
        if (rc == SSH_AGAIN)
            return;
        // Copied because erasing the element invalidates the reference.
        const GlobalRequest done = request;
        m_globalRequests.erase(m_globalRequests.begin());
        // Answers to cancel requests are not acted on.
        if (done.cancel)
            continue;
        Rule* rule = findRule(done.ruleId);
        const bool wanted = rule != nullptr && rule->state == ForwardState::starting;
        // Granted for a rule that was stopped or restarted meanwhile: the port granted is
        // cancelled again.
        if (rc == SSH_OK && !wanted) {
            // Stopped while the server was asked: give the port back.
            m_globalRequests.push_back({true, done.ruleId, done.address, bound > 0 ? bound : done.port});
            continue;
        }
        if (!wanted)
            continue;
        if (rc != SSH_OK) {
            failRule(*rule, kRefused + untrustedServerText(QString::fromUtf8(ssh_get_error(session))));
            continue;
        }
        rule->remoteListening = true;
        // With a bindPort of 0 the server names the port, e.g. 40123, and forwarded channels are
        // matched against that.
        rule->boundPort = bound > 0 ? bound : done.port;
        setState(*rule, ForwardState::listening);
    }
}

void PortForwarder::acceptForwardedChannels() {
    // Polling for forwarded channels happens only while some rule holds a remote listen.
    const bool anyRemote =
        std::any_of(m_rules.begin(), m_rules.end(), [](const auto& rule) { return rule->remoteListening; });
    if (!anyRemote)
        return;
    for (int i = 0; i < kAcceptsPerWakeUp; ++i) {
        int port = 0;
        char* originator = nullptr;
        int originatorPort = 0;
        ssh_channel channel =
            ssh_channel_open_forward_port(m_carrier->session(), 0, &port, &originator, &originatorPort);
        if (channel == nullptr)
            return;
        // The originator text is not used; it is freed right away.
        ssh_string_free_char(originator);
        Rule* target = nullptr;
        // Every remote rule is checked, so when two share a port the last one matched takes the
        // channel.
        for (const auto& rule : m_rules) {
            if (rule->remoteListening && rule->boundPort == port)
                target = rule.get();
        }
        if (target == nullptr || !takePlace(*target)) {
            // Beyond a cap, the channel ends before any connection is made for it.
            ssh_channel_close(channel);
            ssh_channel_free(channel);
            continue;
        }
        static quint64 serials = 0;
        auto link = std::make_unique<Link>();
        link->serial = ++serials;
        link->channel = channel;
        link->channelOpen = true;
        link->holdsPlace = true;
        Link& added = *link;
        target->links.push_back(std::move(link));
        ++target->stats.openConnections;
        target->statsDirty = true;
        connectDestination(*target, added);
    }
}

// Connects a forwarded channel to the rule's destination: literal addresses get a non-blocking
// connect, while a name is looked up asynchronously and the link waits in the resolving phase.
void PortForwarder::connectDestination(Rule& rule, Link& link) {
    link.host = rule.setup.destinationHost;
    link.port = rule.setup.destinationPort;
    const QHostAddress address(link.host == QLatin1String("localhost") ? QStringLiteral("127.0.0.1")
                                                                       : link.host);
    if (address.isNull()) {
        // A name: looked up without blocking this thread; the link may be gone by then.
        link.phase = Link::Phase::resolving;
        const QString id = rule.setup.id;
        const quint64 serial = link.serial;
        QHostInfo::lookupHost(link.host, this, [this, id, serial](const QHostInfo& info) {
            Rule* r = findRule(id);
            // The rule may have been stopped or the forwarder shut down while the lookup ran.
            if (r == nullptr || m_down)
                return;
            for (const auto& l : r->links) {
                // The phase check also skips a link that was closed while the lookup ran.
                if (l->serial != serial || l->phase != Link::Phase::resolving)
                    continue;
                if (info.addresses().isEmpty()) {
                    failLink(*r, *l,
                             QStringLiteral("Cannot reach %1: %2")
                                 .arg(hostPortText(l->host, l->port), info.errorString()));
                } else {
                    // Only the first address is tried; host holds it just for the nested call and
                    // is then set back to the configured name for later messages.
                    l->host = info.addresses().constFirst().toString();
                    connectDestination(*r, *l);
                    l->host = r->setup.destinationHost;
                }
                // Brings about a round so the new socket, or the closed link, is handled.
                m_carrier->pumpIo();
                return;
            }
        });
        return;
    }
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(quint16(link.port));
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, 16);
        length = sizeof(sockaddr_in6);
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(quint16(link.port));
        in4->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof(sockaddr_in);
    }
    link.fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // EINPROGRESS is the normal answer of a non-blocking connect; its outcome is checked in
    // stepLink().
    if (link.fd < 0 ||
        (::connect(link.fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 && errno != EINPROGRESS)) {
        failLink(rule, link,
                 QStringLiteral("Cannot reach %1: %2")
                     .arg(hostPortText(link.host, link.port), systemError(errno)));
        return;
    }
    const int on = 1;
    ::setsockopt(link.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The write notifier is enabled in this phase, so the socket becoming writable brings a round
    // that reads the result.
    link.phase = Link::Phase::connecting;
    updateLinkNotifiers(link);
}

// Advances a link as far as it can in one call, falling through from socks to opening to open, or
// from connecting to open, then pumps data and refreshes its notifiers.
void PortForwarder::stepLink(Rule& rule, Link& link) {
    if (link.phase == Link::Phase::socks) {
        // One byte more than the largest handshake, so a request that is too long is seen as such;
        // reading stops once more than that has gathered and the handshake then judges the input.
        char buffer[SocksHandshake::kMaxHandshakeBytes + 1];
        for (;;) {
            const ssize_t got = ::recv(link.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                link.socksInput.append(buffer, qsizetype(got));
                if (link.socksInput.size() > SocksHandshake::kMaxHandshakeBytes + 1)
                    break;
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            // The client closed before finishing its request, which is not counted as a failure.
            if (got == 0) {
                closeLink(rule, link); // the client left before asking for anything
                return;
            }
            // EAGAIN or another error: whatever has arrived is fed to the handshake.
            break;
        }
        QByteArray reply;
        const SocksHandshake::Status status = link.socks->feed(link.socksInput, reply);
        if (!reply.isEmpty())
            (void)::send(link.fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (status == SocksHandshake::Status::rejected) {
            failLink(rule, link, QStringLiteral("A client sent a request the proxy does not take."));
            return;
        }
        if (status == SocksHandshake::Status::needMore) {
            updateLinkNotifiers(link);
            return;
        }
        // What socksInput holds after feed() is sent on as the channel's first data.
        link.toChannel = std::exchange(link.socksInput, {});
        openChannel(rule, link, link.socks->host(), link.socks->port());
        if (link.phase == Link::Phase::closed)
            return;
    }
    // Called each round until the server answers; SSH_AGAIN marks the request as sent, so
    // releasing the link then parks the channel in m_unanswered.
    if (link.phase == Link::Phase::opening) {
        const QByteArray host = link.host.toUtf8();
        const QByteArray originator = link.originator.toUtf8();
        const int rc = ssh_channel_open_forward(link.channel, host.constData(), link.port,
                                                originator.constData(), link.originatorPort);
        if (rc == SSH_AGAIN) {
            link.openAsked = true;
            updateLinkNotifiers(link);
            return;
        }
        if (rc != SSH_OK) {
            const OpenFailure failure = openFailure(ssh_get_error(m_carrier->session()));
            // A local rule that is administratively prohibited fails as a whole; for dynamic rules
            // or other codes only this connection fails, and a SOCKS client first gets a matching
            // failure reply.
            if (failure.code == kAdministrativelyProhibited && rule.setup.kind == ForwardKind::local) {
                failRule(rule, kRefused + reasonText(failure));
                return;
            }
            if (link.socks) {
                const auto reply = link.socks->failedReply(failure.code == kAdministrativelyProhibited
                                                               ? SocksHandshake::Failure::notAllowed
                                                               : SocksHandshake::Failure::hostUnreachable);
                (void)::send(link.fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            failLink(rule, link,
                     QStringLiteral("Cannot reach %1: %2")
                         .arg(hostPortText(link.host, link.port), reasonText(failure)));
            return;
        }
        link.channelOpen = true;
        // The success reply is queued in toSocket, so pump() sends it before any data from the
        // server.
        if (link.socks)
            link.toSocket = link.socks->connectedReply();
        link.socks.reset();
        link.phase = Link::Phase::open;
    }
    if (link.phase == Link::Phase::connecting) {
        // A zero timeout only checks whether the connect finished; if not, the write notifier
        // brings the link back later.
        pollfd check{link.fd, POLLOUT, 0};
        if (::poll(&check, 1, 0) <= 0)
            return;
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(link.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
            failLink(rule, link,
                     QStringLiteral("Cannot reach %1: %2")
                         .arg(hostPortText(link.host, link.port), systemError(error)));
            return;
        }
        link.phase = Link::Phase::open;
    }
    if (link.phase == Link::Phase::open)
        pump(rule, link);
    if (link.phase != Link::Phase::closed)
        updateLinkNotifiers(link);
}

// Moves data both ways for an open link, never holding more than one chunk per direction, and
// closes the link when the channel is closed with nothing left for the socket or when both ends
// reached EOF with both buffers empty.
void PortForwarder::pump(Rule& rule, Link& link) {
    const ssh_session session = m_carrier->session();
    char buffer[kChunk];
    // The server to the socket: straight from libssh's buffer; only what the socket does not
    // take is held, and the channel is not read again until that drained.
    for (;;) {
        // Held bytes go out before the channel is read again, so data reaches the socket in order.
        if (!link.toSocket.isEmpty()) {
            const ssize_t sent = ::send(link.fd, link.toSocket.constData(), size_t(link.toSocket.size()),
                                        MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                link.toSocket.remove(0, qsizetype(sent));
                continue;
            }
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;             // full: the channel is not read until it drains
            closeLink(rule, link); // the socket's peer is gone
            return;
        }
        if (link.channelEof)
            break;
        const int got = readChannel(link);
        // Data goes to the socket straight from the read buffer; only the rest is copied, e.g. got
        // 1000 and sent 600 keeps 400 bytes, and EAGAIN keeps all 1000.
        if (got > 0) {
            const char* data = m_readBuffer.get();
            rule.stats.bytesReceived += got;
            rule.statsDirty = true;
            ssize_t sent;
            do
                sent = ::send(link.fd, data, size_t(got), MSG_NOSIGNAL | MSG_DONTWAIT);
            while (sent < 0 && errno == EINTR);
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                closeLink(rule, link);
                return;
            }
            if (sent < got) {
                link.toSocket =
                    QByteArray(data + std::max<ssize_t>(sent, 0), got - std::max<ssize_t>(sent, 0));
                noteHeld(rule, link.toSocket.size());
                break;
            }
            continue;
        }
        if (got == SSH_ERROR) {
            closeLink(rule, link);
            return;
        }
        // Shutting down only the write side tells the client no more data comes while still
        // letting it send.
        if (got == SSH_EOF || ssh_channel_is_eof(link.channel)) {
            link.channelEof = true;
            ::shutdown(link.fd, SHUT_WR);
        }
        break;
    }
    // The socket to the server: only what the window takes, and only while libssh has sent
    // what it was given before.
    for (;;) {
        // Writes at most the channel's window: with a window of 1000 and 4000 bytes held, 1000 go
        // out and 3000 wait for the window to grow.
        if (!link.toChannel.isEmpty()) {
            const uint32_t window = ssh_channel_window_size(link.channel);
            // SSH_WRITE_PENDING means libssh has not yet sent what it took earlier, so more is not
            // queued behind it.
            if (window == 0 || (ssh_get_poll_flags(session) & SSH_WRITE_PENDING) != 0)
                break; // a window adjust or the socket's drain brings us back here
            const uint32_t size = std::min<uint32_t>(window, uint32_t(link.toChannel.size()));
            const int written = ssh_channel_write(link.channel, link.toChannel.constData(), size);
            if (written == SSH_ERROR) {
                closeLink(rule, link);
                return;
            }
            if (written <= 0)
                break;
            link.toChannel.remove(0, written);
            rule.stats.bytesSent += written;
            rule.statsDirty = true;
            continue;
        }
        if (link.socketEof)
            break;
        // The socket is read only once the held chunk has been written.
        const ssize_t got = ::recv(link.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            link.toChannel = QByteArray(buffer, qsizetype(got));
            noteHeld(rule, link.toChannel.size());
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // A read of 0 or an error other than EAGAIN ends the client's side: the server gets EOF on
        // the channel.
        link.socketEof = true;
        ssh_channel_send_eof(link.channel);
        break;
    }
    if (ssh_channel_is_closed(link.channel) && link.toSocket.isEmpty())
        closeLink(rule, link);
    else if (link.socketEof && link.channelEof && link.toSocket.isEmpty() && link.toChannel.isEmpty())
        closeLink(rule, link);
}

// Reads server data into m_readBuffer: up to kChunk of what ssh_channel_poll() reports as waiting,
// or, when nothing waits and at least half of kFastWindow was read since the last offer, one
// larger read that makes libssh offer that window again. Returns bytes read, 0 for nothing yet, or
// SSH_EOF or SSH_ERROR.
int PortForwarder::readChannel(Link& link) {
    if (!m_readBuffer)
        m_readBuffer = std::make_unique_for_overwrite<char[]>(kFastWindow); // touched as used
    int got = ssh_channel_poll(link.channel, 0); // reads what the server's socket has
    if (got > 0) {
        got = ssh_channel_read_nonblocking(link.channel, m_readBuffer.get(),
                                           uint32_t(std::min<qsizetype>(got, kChunk)), 0);
    } else if (got == 0 && link.sinceWindowOffer >= kFastWindow / 2) {
        // Nothing waits in libssh, so the socket takes what arrives as fast as it comes: offer
        // the server a window of kFastWindow again (libssh alone tops it up to a smaller one).
        // A read asking for more than is buffered and open is how libssh is told; it copies
        // at most what one read of the server's socket completes.
        link.sinceWindowOffer = 0;
        got = ssh_channel_read_timeout(link.channel, m_readBuffer.get(), uint32_t(kFastWindow), 0, 0);
    }
    if (got == SSH_AGAIN)
        return 0;
    // Counts toward the next window offer.
    if (got > 0)
        link.sinceWindowOffer += got;
    return got;
}

// A channel whose open request went out but was not answered is parked in m_unanswered so
// settleUnanswered() can collect the answer before giving it back; any other channel is released
// at once.
void PortForwarder::releaseLinkChannel(Link& link, bool sessionAlive) {
    if (link.channel != nullptr && sessionAlive && link.openAsked && !link.channelOpen) {
        m_unanswered.push_back(std::exchange(link.channel, nullptr));
        return;
    }
    releaseChannel(link.channel, link.channelOpen, sessionAlive);
}

// Polls each parked channel for the server's answer: a confirmed one is closed with a message and
// freed, a refused one only freed, and one still waiting stays for the next round.
void PortForwarder::settleUnanswered() {
    for (auto it = m_unanswered.begin(); it != m_unanswered.end();) {
        // The request went out before: this only looks for the server's answer.
        const int rc = ssh_channel_open_forward(*it, "", 0, "", 0);
        if (rc == SSH_AGAIN) {
            ++it;
            continue;
        }
        if (rc == SSH_OK)
            ssh_channel_close(*it);
        ssh_channel_free(*it);
        it = m_unanswered.erase(it);
    }
}

// Keeps the largest number of bytes any link of the rule held at once.
void PortForwarder::noteHeld(Rule& rule, qsizetype bytes) {
    if (bytes > rule.stats.mostHeld) {
        rule.stats.mostHeld = bytes;
        rule.statsDirty = true;
    }
}

void PortForwarder::closeLink(Rule& rule, Link& link) {
    // A missing session counts as not alive, so the channel is only forgotten.
    releaseLinkChannel(link, m_carrier->session() != nullptr);
    link.dropNotifiers();
    closeFd(link.fd);
    link.releasePlace();
    // closeLink() does not count the connection as failed; failLink() adds that.
    resumeListeners(); // a descriptor is free again
    // Cleared so nothing held is counted or sent after close.
    link.toSocket.clear();
    link.toChannel.clear();
    link.phase = Link::Phase::closed;
    rule.statsDirty = true;
}

// The rule is already marked dirty by closeLink(); the round or caller publishes the change.
void PortForwarder::failLink(Rule& rule, Link& link, const QString& error) {
    closeLink(rule, link);
    ++rule.stats.failedConnections;
    rule.stats.lastConnectionError = error;
}

// Creates both notifiers on first use and enables reading only in the SOCKS phase or while open
// with nothing held for the channel and no EOF from the socket, and writing only while connecting
// or while bytes wait for the socket; that is what holds back a side whose other end is slow.
void PortForwarder::updateLinkNotifiers(Link& link) {
    // A resolving link has no socket yet; connectDestination() calls this again once it has one.
    if (link.fd < 0 || link.phase == Link::Phase::closed || link.phase == Link::Phase::resolving)
        return;
    if (link.readNotifier == nullptr) {
        link.readNotifier = new QSocketNotifier(link.fd, QSocketNotifier::Read, this);
        link.writeNotifier = new QSocketNotifier(link.fd, QSocketNotifier::Write, this);
        connect(link.readNotifier, &QSocketNotifier::activated, this, &PortForwarder::onActivity);
        connect(link.writeNotifier, &QSocketNotifier::activated, this, &PortForwarder::onActivity);
    }
    const bool reading = link.phase == Link::Phase::socks ||
                         (link.phase == Link::Phase::open && link.toChannel.isEmpty() && !link.socketEof);
    link.readNotifier->setEnabled(reading);
    link.writeNotifier->setEnabled(link.phase == Link::Phase::connecting || !link.toSocket.isEmpty());
}

// Starting the single-shot timer only when idle gathers a burst of changes into one publish per
// kStatsIntervalMs.
void PortForwarder::statsChanging() {
    if (m_statsTimer != nullptr && !m_statsTimer->isActive())
        m_statsTimer->start();
}

// Each dirty rule gets one statsChanged with its current figures, and its flag is cleared.
void PortForwarder::publishStats() {
    for (const auto& rule : m_rules) {
        if (!rule->statsDirty)
            continue;
        rule->statsDirty = false;
        emit statsChanged(rule->setup.id, rule->stats);
    }
}

} // namespace corvane
