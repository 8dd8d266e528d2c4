#pragma once
// The home screen's decisions, kept apart from its widgets so tests drive them directly:
// the rail selection, the hosts-column flag, the search text, and the open session tabs.
#include "models/host_profile.h"
#include "models/host_session_state.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace corvane {

// One open session tab; never changed after creation.
struct SessionTabEntry {
    QString tabId;
    QString hostId;
    bool operator==(const SessionTabEntry&) const = default;
};

class HomeScreenState {
public:
    static constexpr int kRailCount = 7;
    static constexpr int kHostsRailIndex = 0;
    static constexpr int kAboutRailIndex = 6;

    int selectedRailIndex = 0;
    bool hostsSidebarVisible = true;
    QString searchQuery;
    QList<SessionTabEntry> openTabs;
    QHash<QString, HostSessionState> sessionStates;
    std::optional<QString> activeTabId;
    // No secure store runs on this desktop: passwords and passphrases cannot be remembered.
    bool secureStoreAbsent = false;

    // The hosts column's quiet line: says once that secrets cannot be remembered here.
    QString hostsColumnNote() const;
    static QString noSecureStoreNote() {
        return QStringLiteral("Passwords cannot be remembered on this desktop.");
    }

    // Selects a rail destination, held within 0..6.
    void selectRail(int index);

    // The hosts to list for the current search text, in store order.
    QList<HostProfile> filteredHosts(const QList<HostProfile>& hosts) const;

    // --- Session tabs. Tab ids come from newTabId (version-4 UUIDs), never reused.

    // Focuses the host's first tab, or opens a tab for it; returns the active tab id.
    QString openOrFocusHost(const HostProfile& host);
    // Always opens a further tab for the host; returns its id.
    QString appendSession(const QString& hostId);
    // Closes one tab; when it was active, the last remaining tab becomes active.
    void disconnectSession(const QString& tabId);
    // Closes every tab of the host; when the active one was among them, the last
    // remaining tab becomes active.
    void disconnectAllForHost(const QString& hostId);
    // Makes an open tab the active one.
    void selectTab(const QString& tabId);

    // Tabs whose host is not in `hosts`: closed after the frame by pruneTabs.
    QList<SessionTabEntry> staleTabs(const QList<HostProfile>& hosts) const;
    // Closes the given tabs; an active tab that is gone hands over to the first remaining.
    void pruneTabs(const QList<SessionTabEntry>& stale);

    // Records a panel's report; a report from a tab that is no longer open is dropped
    // (returns false).
    bool recordSessionState(const QString& tabId, HostSessionState state);

    // The tab's text: the host's name (or the host id when the host is gone), numbered
    // " (n)" among the tabs of the same host when it has more than one.
    QString tabLabel(const SessionTabEntry& entry, const QList<HostProfile>& hosts) const;

    // The combined state of a host's tabs: connected > connecting > failed > disconnected;
    // none when no tab of the host has reported.
    std::optional<HostSessionState> aggregateSessionState(const QString& hostId) const;
    bool hostHasTabs(const QString& hostId) const;
    // The active tab belongs to this host.
    bool isSelectedHere(const QString& hostId) const;
    const SessionTabEntry* activeTab() const;

    // The first profile with this id, or none.
    static std::optional<HostProfile> hostById(const QString& hostId, const QList<HostProfile>& hosts);

private:
    QString newTabId() const;
};

} // namespace corvane
