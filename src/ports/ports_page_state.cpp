/*
 * Builds the Ports page's rows and texts as plain values from the rule store, the forwarding
 * service and the saved hosts, with no widget involved. rows walks the store's list in its order
 * and asks the service for each rule's status. row then combines the rule, that status and a host
 * name into one PortsPageRow, using the kind, state, traffic and byte helpers below. Error text
 * from servers and connections goes through untrustedServerText before it is shown.
 */
#include "ports/ports_page_state.h"

#include "models/host_profile.h"
#include "ports/forward_store.h"
#include "ssh/port_forwarder.h"

#include <QLocale>

namespace corvane {

QString PortsPageState::emptyTitle() {
    return QStringLiteral("No forwarding rules yet");
}

QString PortsPageState::emptyText() {
    return QStringLiteral(
        "Port forwarding carries connections through a saved host's SSH connection. A local rule "
        "makes a port on this machine reach a destination seen from the server, such as a database "
        "on its network. A remote rule makes a port on the server reach a destination seen from "
        "this machine. A dynamic rule is a SOCKS proxy here that a browser can use to reach "
        "anything the server can.");
}

QString PortsPageState::kindLabel(ForwardKind kind) {
    switch (kind) {
    case ForwardKind::local:
        return QStringLiteral("Local");
    case ForwardKind::remote:
        return QStringLiteral("Remote");
    case ForwardKind::dynamic:
        return QStringLiteral("Dynamic (SOCKS)");
    }
    // Reached only for a value outside the listed kinds; it gives an empty label.
    return {};
}

QString PortsPageState::stateText(const ForwardService::RuleStatus& status) {
    switch (status.state) {
    case ForwardState::stopped:
        return QStringLiteral("Stopped");
    case ForwardState::starting:
        return QStringLiteral("Starting\u2026");
    case ForwardState::listening:
        return QStringLiteral("Listening");
    case ForwardState::failed:
        // The error comes from the server or the connection, so it is filtered before it joins the
        // text.
        return QStringLiteral("Failed: ") + untrustedServerText(status.error);
    }
    return {};
}

// Divides by 1000, not 1024, one unit at a time. For 1536: 1536 → 1.536 with unit 0, giving "KB";
// the value is below 10, so one decimal gives "1.5 KB". The loop stops at TB (unit 3), so 5e15
// bytes reads "5000 TB". QLocale::c() keeps the decimal point the same in every locale.
QString PortsPageState::byteText(qint64 bytes) {
    if (bytes < 1000)
        return QStringLiteral("%1 B").arg(bytes);
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    double value = double(bytes);
    int unit = -1;
    while (value >= 1000 && unit < 3) {
        value /= 1000;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(QLocale::c().toString(value, 'f', value < 10 ? 1 : 0),
                                       QString::fromLatin1(units[unit]));
}

QString PortsPageState::trafficText(const ForwardStats& stats) {
    // A rule that has never carried anything shows no traffic line at all.
    if (stats.openConnections == 0 && stats.bytesSent == 0 && stats.bytesReceived == 0 &&
        stats.failedConnections == 0)
        return {};
    QStringList parts;
    parts << QStringLiteral("%1 open").arg(stats.openConnections);
    parts << byteText(stats.bytesSent) + QStringLiteral(" sent");
    parts << byteText(stats.bytesReceived) + QStringLiteral(" received");
    // The failure part appears only after a failure and carries the last connection error,
    // filtered like the state text.
    if (stats.failedConnections > 0)
        parts << QStringLiteral("%1 failed (%2)")
                     .arg(stats.failedConnections)
                     .arg(untrustedServerText(stats.lastConnectionError));
    return parts.join(QStringLiteral(" \u00b7 "));
}

PortsPageRow PortsPageState::row(const ForwardRule& rule, const ForwardService::RuleStatus& status,
                                 const QList<HostProfile>& hosts) {
    PortsPageRow row;
    row.ruleId = rule.id;
    row.title = rule.label.trimmed().isEmpty() ? rule.summary() : rule.label;
    QString hostName = QStringLiteral("a host no longer saved");
    // The loop does not stop at the first match, so if ids repeat the last one wins. With no match
    // the fallback name stays.
    for (const HostProfile& host : hosts) {
        if (host.id() == rule.hostId)
            hostName = host.name();
    }
    row.details = QStringList{kindLabel(rule.kind), rule.summary(), QStringLiteral("on ") + hostName}.join(
        QStringLiteral(" \u00b7 "));
    row.state = status.state;
    row.stateText = stateText(status);
    row.trafficText = trafficText(status.stats);
    // Start is offered for every other state, including failed, so a failed rule can be started
    // again.
    row.canStop = status.state == ForwardState::starting || status.state == ForwardState::listening;
    row.canStart = !row.canStop;
    return row;
}

QList<PortsPageRow> PortsPageState::rows(const ForwardStore& rules, const ForwardService& service,
                                         const QList<HostProfile>& hosts) {
    QList<PortsPageRow> out;
    for (const ForwardRule& rule : rules.rules())
        out << row(rule, service.status(rule.id), hosts);
    return out;
}

} // namespace corvane
