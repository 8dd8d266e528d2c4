#pragma once
// PortForwarding: the UI thread's handle on the port forwarding of one SshSession (see
// port_forwarder.h for what a rule does). Commands are queued to the session's worker thread;
// the worker's reports come back as queued signals on the UI thread.
//
// Create it once the session is authenticated. After the session is closed (or destroyed)
// commands are dropped and nothing is delivered any more; the worker side goes with the
// session's worker thread.
#include "ssh/port_forwarder.h"

#include <QObject>
#include <QPointer>

namespace corvane {

class SshSession;

class PortForwarding : public QObject {
    Q_OBJECT
public:
    explicit PortForwarding(SshSession& session, QObject* parent = nullptr, ForwardLimits limits = {});
    // Same as close().
    ~PortForwarding() override;

    // Stops every rule; nothing is delivered afterwards and later commands are dropped.
    void close();

    void start(const ForwardSetup& setup);
    void stop(const QString& id);

signals:
    void stateChanged(const QString& id, corvane::ForwardState state, const QString& error);
    void statsChanged(const QString& id, const corvane::ForwardStats& stats);

private:
    bool usable() const;

    QPointer<SshSession> m_session;
    PortForwarder* m_forwarder = nullptr; // lives on the session's worker thread
};

} // namespace corvane
