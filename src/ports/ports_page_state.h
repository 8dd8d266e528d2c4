#pragma once
// What the Ports page shows, without any widget: one row per saved rule, in the file's order,
// with its state, its connections and bytes, and which of Start and Stop it offers. Reasons
// carry words from servers and clients (a server's refusal, a SOCKS destination): they are shown
// as one plain line without control or format characters.
#include "ports/forward_service.h"

#include <QList>
#include <QString>

namespace corvane {

class ForwardStore;
class HostProfile;

struct PortsPageRow {
    QString ruleId;
    QString title;     // the label, or the summary when there is none
    QString details;   // "Local · 127.0.0.1:8080 → db:5432 · on web-1"
    QString stateText; // "Stopped", "Starting…", "Listening", "Failed: <reason>"
    ForwardState state = ForwardState::stopped;
    QString trafficText; // "2 open · 1.2 MB sent · 3.4 MB received"; empty while nothing moved
    bool canStart = true;
    bool canStop = false;
};

class PortsPageState {
public:
    // The page's explanation while there is no rule.
    static QString emptyTitle();
    static QString emptyText();

    static QList<PortsPageRow> rows(const ForwardStore& rules, const ForwardService& service,
                                    const QList<HostProfile>& hosts);
    static PortsPageRow row(const ForwardRule& rule, const ForwardService::RuleStatus& status,
                            const QList<HostProfile>& hosts);

    static QString kindLabel(ForwardKind kind); // "Local", "Remote", "Dynamic (SOCKS)"
    static QString stateText(const ForwardService::RuleStatus& status);
    static QString trafficText(const ForwardStats& stats);
    // 1536 -> "1.5 KB"; bytes below 1000 as "812 B".
    static QString byteText(qint64 bytes);
};

} // namespace corvane
