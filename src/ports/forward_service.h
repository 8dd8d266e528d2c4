#pragma once
// ForwardService: runs the saved forwarding rules, without any view.
//
// The running rules of one host share one connection to it: a SessionController that only
// carries forwarding (no shell), opened with the host's saved key, agent and secrets and
// asking the same questions as a session (connectionStarted() hands it to the view, which
// answers its host key, password and passphrase questions). The first rule started opens the
// connection; the last one stopped closes it.
//
// A rule goes stopped -> starting -> listening, or failed with the reason: its listener's own
// ("Port 8080 is already in use on this machine."), the server's refusal, the connection
// failing ("Could not connect: ..."), or the connection being lost ("The connection to the
// server was lost."). A failed rule can be started again (over a new connection when the old
// one ended).
#include "ports/forward_rule.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <optional>

namespace corvane {

class ForwardStore;
class HostStore;
class PortForwarding;
class SessionController;

class ForwardService : public QObject {
    Q_OBJECT
public:
    struct RuleStatus {
        ForwardState state = ForwardState::stopped;
        QString error; // why it failed
        ForwardStats stats;
    };

    ForwardService(ForwardStore& rules, HostStore& hosts, QObject* parent = nullptr);
    // Closes every connection.
    ~ForwardService() override;

    // For the connections opened from now on (tests): files of recorded host keys, timings.
    void setKnownHostsFiles(QString corvaneFile, QString userFile);
    void setNetworkTimings(int connectTimeoutMs, int keepAliveIntervalMs);

    RuleStatus status(const QString& ruleId) const;
    bool isRunning(const QString& ruleId) const; // starting or listening

    // Starts a saved rule (a running one is restarted with what is saved now).
    void start(const QString& ruleId);
    void stop(const QString& ruleId);
    void stopAll();
    // A session tab of the host opened: its rules marked "start with the host's first
    // session" start when they are not running yet.
    void hostSessionOpened(const QString& hostId);

    // Shows `status` for a rule without running anything (previews such as the gallery);
    // the next start() or stop() of the rule replaces it.
    void previewStatus(const QString& ruleId, const RuleStatus& status);

    // The connection of a host while rules of it start or run; null otherwise.
    SessionController* connection(const QString& hostId) const;

signals:
    void statusChanged(const QString& ruleId);
    // A connection to a host is being made: answer its questions.
    void connectionStarted(const QString& hostId, corvane::SessionController* connection);

private:
    struct HostLink {
        SessionController* controller = nullptr;
        PortForwarding* forwarding = nullptr; // once connected
        QSet<QString> rules;                  // started on it and not stopped since
    };

    HostLink* openLink(const QString& hostId, QString& error);
    void onConnectionState(const QString& hostId, int state);
    void onForwardState(const QString& hostId, const QString& ruleId, ForwardState state,
                        const QString& error);
    void endLink(const QString& hostId, const QString& error);
    void closeLinkIfIdle(const QString& hostId);
    void setStatus(const QString& ruleId, ForwardState state, const QString& error = {});

    ForwardStore& m_rules;
    HostStore& m_hosts;
    QHash<QString, RuleStatus> m_status;
    QHash<QString, HostLink> m_links; // by host id
    QString m_knownHostsFile, m_userKnownHostsFile;
    std::optional<std::pair<int, int>> m_timings;
};

} // namespace corvane
