/*
 * Runs saved forwarding rules over one shared connection per host. m_links maps a host id to a
 * HostLink: its SessionController, its PortForwarding once connected, and the set of rules started
 * on it. start() opens or reuses the link and adds the rule. onConnectionState() creates the
 * PortForwarding on connect and starts every rule in the set. onForwardState() and the stats
 * handler pass engine reports into m_status, ignoring rules no longer in the set. endLink()
 * removes a link, fails its rules and closes both objects; closeLinkIfIdle() does so once the set
 * is empty.
 */
#include "ports/forward_service.h"

#include "ports/forward_store.h"
#include "services/host_store.h"
#include "session/session_controller.h"
#include "ssh/port_forwarding.h"

namespace corvane {

namespace {

const QString kLost = QStringLiteral("The connection to the server was lost.");

} // namespace

ForwardService::ForwardService(ForwardStore& rules, HostStore& hosts, QObject* parent)
    : QObject(parent), m_rules(rules), m_hosts(hosts) {}

// Each link is taken out of m_links before its objects are deleted.
ForwardService::~ForwardService() {
    const QList<QString> hosts = m_links.keys();
    for (const QString& hostId : hosts) {
        HostLink link = m_links.take(hostId);
        delete link.forwarding;
        delete link.controller;
    }
}

void ForwardService::setKnownHostsFiles(QString corvaneFile, QString userFile) {
    m_knownHostsFile = std::move(corvaneFile);
    m_userKnownHostsFile = std::move(userFile);
}

// Applied only when openLink() creates a controller; existing connections keep their timings.
void ForwardService::setNetworkTimings(int connectTimeoutMs, int keepAliveIntervalMs) {
    m_timings = std::make_pair(connectTimeoutMs, keepAliveIntervalMs);
}

// An unknown rule gets a default RuleStatus, that is, stopped with no error.
ForwardService::RuleStatus ForwardService::status(const QString& ruleId) const {
    return m_status.value(ruleId);
}

bool ForwardService::isRunning(const QString& ruleId) const {
    const ForwardState state = status(ruleId).state;
    return state == ForwardState::starting || state == ForwardState::listening;
}

SessionController* ForwardService::connection(const QString& hostId) const {
    const auto it = m_links.constFind(hostId);
    return it == m_links.cend() ? nullptr : it->controller;
}

// The error is kept only for failed, so a later state clears it. Stats other than the
// open-connection count survive until start() resets them.
void ForwardService::setStatus(const QString& ruleId, ForwardState state, const QString& error) {
    RuleStatus& status = m_status[ruleId];
    status.state = state;
    status.error = state == ForwardState::failed ? error : QString();
    if (state != ForwardState::listening)
        status.stats.openConnections = 0;
    emit statusChanged(ruleId);
}

void ForwardService::previewStatus(const QString& ruleId, const RuleStatus& status) {
    m_status[ruleId] = status;
    emit statusChanged(ruleId);
}

// An id missing from the store does nothing, not even a status change.
void ForwardService::start(const QString& ruleId) {
    const std::optional<ForwardRule> rule = m_rules.rule(ruleId);
    if (!rule)
        return;
    // Stopping first removes the rule from its old link, which may close that link, before the new
    // setup is used.
    if (isRunning(ruleId))
        stop(ruleId);
    // An invalid rule fails with its problem text and opens no connection.
    if (const auto problem = rule->problem()) {
        setStatus(ruleId, ForwardState::failed, *problem);
        return;
    }
    m_status[ruleId].stats = {};
    QString error;
    HostLink* link = openLink(rule->hostId, error);
    if (link == nullptr) {
        setStatus(ruleId, ForwardState::failed, error);
        return;
    }
    link->rules.insert(ruleId);
    setStatus(ruleId, ForwardState::starting);
    // If the link is not connected yet, onConnectionState() starts the rule from link->rules when
    // the connection comes up.
    if (link->forwarding != nullptr)
        link->forwarding->start(rule->setup());
}

ForwardService::HostLink* ForwardService::openLink(const QString& hostId, QString& error) {
    auto it = m_links.find(hostId);
    if (it != m_links.end())
        return &*it;
    // A snapshot of the saved hosts; a host deleted since the rule was made fails the rule instead
    // of connecting.
    const QList<HostProfile> hosts = m_hosts.hosts();
    const auto host =
        std::find_if(hosts.cbegin(), hosts.cend(), [&](const HostProfile& h) { return h.id() == hostId; });
    if (host == hosts.cend()) {
        error = QStringLiteral("The rule's host is no longer saved.");
        return nullptr;
    }
    auto* controller = new SessionController(*host, m_hosts, this);
    controller->setForwardingOnly();
    if (!m_knownHostsFile.isEmpty() || !m_userKnownHostsFile.isEmpty())
        controller->setKnownHostsFiles(m_knownHostsFile, m_userKnownHostsFile);
    if (m_timings)
        controller->setNetworkTimings(m_timings->first, m_timings->second);
    connect(controller, &SessionController::stateChanged, this,
            [this, hostId](HostSessionState state) { onConnectionState(hostId, int(state)); });
    // The link is stored before connectionStarted() and start(), so state reports that arrive
    // during them already find it.
    HostLink& link = m_links[hostId];
    link.controller = controller;
    // Emitted before start(), so the view can answer the controller's first questions.
    emit connectionStarted(hostId, controller);
    controller->start();
    // Looked up again rather than reusing `link`: slots run during the emit or start() may insert
    // into m_links, and an insertion can move its entries.
    return &m_links[hostId];
}

void ForwardService::onConnectionState(const QString& hostId, int value) {
    auto it = m_links.find(hostId);
    if (it == m_links.end())
        return;
    const auto state = HostSessionState(value);
    // The forwarding == nullptr test creates one PortForwarding per link even if connected is
    // reported again.
    if (state == HostSessionState::connected && it->forwarding == nullptr &&
        it->controller->session() != nullptr) {
        auto* forwarding = new PortForwarding(*it->controller->session(), this);
        it->forwarding = forwarding;
        connect(forwarding, &PortForwarding::stateChanged, this,
                [this, hostId](const QString& ruleId, ForwardState forwardState, const QString& error) {
                    onForwardState(hostId, ruleId, forwardState, error);
                });
        connect(forwarding, &PortForwarding::statsChanged, this,
                [this, hostId](const QString& ruleId, const ForwardStats& stats) {
                    const auto link = m_links.constFind(hostId);
                    // Stats for a rule stopped on this link are ignored, so they cannot overwrite
                    // its stopped status.
                    if (link == m_links.cend() || !link->rules.contains(ruleId))
                        return;
                    m_status[ruleId].stats = stats;
                    emit statusChanged(ruleId);
                });
        for (const QString& ruleId : std::as_const(it->rules)) {
            // Rules deleted from the store since they were started are not started here.
            if (const auto rule = m_rules.rule(ruleId))
                forwarding->start(rule->setup());
        }
        return;
    }
    if (state == HostSessionState::failed) {
        const auto error = it->controller->connectionError();
        endLink(hostId,
                QStringLiteral("Could not connect: ") + error.value_or(QStringLiteral("unknown error")));
    } else if (state == HostSessionState::disconnected && !it->controller->isClosed()) {
        endLink(hostId, kLost);
    }
}

void ForwardService::onForwardState(const QString& hostId, const QString& ruleId, ForwardState state,
                                    const QString& error) {
    auto it = m_links.find(hostId);
    // Also covers reports from a link endLink() has already removed.
    if (it == m_links.end() || !it->rules.contains(ruleId))
        return; // stopped meanwhile: its late reports do not count
    if (state == ForwardState::stopped)
        return; // the service's own stop() already said so
    // A failed rule leaves the set first, so closeLinkIfIdle() below sees whether it was the last
    // one.
    if (state == ForwardState::failed)
        it->rules.remove(ruleId);
    setStatus(ruleId, state, error);
    if (state == ForwardState::failed)
        closeLinkIfIdle(hostId);
}

void ForwardService::endLink(const QString& hostId, const QString& error) {
    // Taking the link first means that reports raised by close() below find no link and return
    // early.
    HostLink link = m_links.take(hostId);
    for (const QString& ruleId : std::as_const(link.rules))
        setStatus(ruleId, ForwardState::failed, error);
    if (link.forwarding != nullptr) {
        link.forwarding->close();
        link.forwarding->deleteLater(); // it may be the one reporting now
    }
    if (link.controller != nullptr) {
        link.controller->close();
        link.controller->deleteLater(); // it may be the one reporting now
    }
}

void ForwardService::closeLinkIfIdle(const QString& hostId) {
    const auto it = m_links.constFind(hostId);
    // Called with an empty error; a link with no rules has no status to set.
    if (it != m_links.cend() && it->rules.isEmpty())
        endLink(hostId, {});
}

void ForwardService::stop(const QString& ruleId) {
    // A rule is in at most one link's set, since start() stops it before adding it again.
    for (auto it = m_links.begin(); it != m_links.end(); ++it) {
        if (!it->rules.remove(ruleId))
            continue;
        if (it->forwarding != nullptr)
            it->forwarding->stop(ruleId);
        setStatus(ruleId, ForwardState::stopped);
        // Return straight after: closeLinkIfIdle() may erase this entry, which would leave `it`
        // dangling.
        closeLinkIfIdle(it.key());
        return;
    }
    // A rule on no link, such as a failed or previewed one, is still marked stopped.
    if (m_status.contains(ruleId) && m_status[ruleId].state != ForwardState::stopped)
        setStatus(ruleId, ForwardState::stopped);
}

void ForwardService::stopAll() {
    // Every rule with a status is visited, including failed ones, which become stopped.
    const QList<QString> running = m_status.keys();
    for (const QString& ruleId : running)
        stop(ruleId);
}

void ForwardService::hostSessionOpened(const QString& hostId) {
    for (const ForwardRule& rule : m_rules.rules()) {
        // A failed rule counts as not running, so a new session of the host retries it.
        if (rule.hostId == hostId && rule.startWithHost && !isRunning(rule.id))
            start(rule.id);
    }
}

} // namespace corvane
