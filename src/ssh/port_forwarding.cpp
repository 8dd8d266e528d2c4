#include "ssh/port_forwarding.h"

#include "ssh/ssh_connection.h"
#include "ssh/ssh_session.h"

#include <QThread>

#include <utility>

namespace corvane {

PortForwarding::PortForwarding(SshSession& session, QObject* parent, ForwardLimits limits)
    : QObject(parent), m_session(&session) {
    QThread* worker = session.workerThread();
    if (worker == nullptr || session.isClosed())
        return;
    m_forwarder = new PortForwarder(limits);
    // Queued both ways; a report still on its way when this object goes is dropped with it.
    connect(m_forwarder, &PortForwarder::stateChanged, this, &PortForwarding::stateChanged,
            Qt::QueuedConnection);
    connect(m_forwarder, &PortForwarder::statsChanged, this, &PortForwarding::statsChanged,
            Qt::QueuedConnection);
    connect(worker, &QThread::finished, m_forwarder, &QObject::deleteLater);
    m_forwarder->moveToThread(worker);
    auto* forwarder = m_forwarder;
    session.runOnConnection([forwarder](SshConnection& connection) { forwarder->attach(connection); });
}

PortForwarding::~PortForwarding() {
    close();
}

void PortForwarding::close() {
    if (!usable()) {
        m_forwarder = nullptr;
        return;
    }
    auto* forwarder = std::exchange(m_forwarder, nullptr);
    disconnect(forwarder, nullptr, this, nullptr);
    // Posted to the forwarder: it runs before the worker ends (the session's close is posted
    // after it), and never after the forwarder was deleted.
    QMetaObject::invokeMethod(
        forwarder,
        [forwarder] {
            forwarder->shutdown();
            delete forwarder;
        },
        Qt::QueuedConnection);
}

bool PortForwarding::usable() const {
    return m_forwarder != nullptr && m_session && !m_session->isClosed();
}

void PortForwarding::start(const ForwardSetup& setup) {
    if (!usable())
        return;
    auto* forwarder = m_forwarder;
    QMetaObject::invokeMethod(
        forwarder, [forwarder, setup] { forwarder->start(setup); }, Qt::QueuedConnection);
}

void PortForwarding::stop(const QString& id) {
    if (!usable())
        return;
    auto* forwarder = m_forwarder;
    QMetaObject::invokeMethod(
        forwarder, [forwarder, id] { forwarder->stop(id); }, Qt::QueuedConnection);
}

} // namespace corvane
