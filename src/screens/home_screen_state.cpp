/*
 * Implements the home screen's decisions over plain data: the rail index, search filtering, and
 * the open session tabs with their reported states and active tab id. Host lists are never stored
 * here; callers pass them to each query. The removal paths (disconnectSession,
 * disconnectAllForHost and pruneTabs) each choose a successor when the active tab goes, so
 * activeTabId either names an open tab or is empty afterwards. Queries such as tabLabel,
 * aggregateSessionState and isSelectedHere read openTabs in order and change nothing. Dropping
 * tabs whose host vanished takes two steps: staleTabs, then pruneTabs.
 */
#include "screens/home_screen_state.h"

#include "platform/uuid.h"

#include <QSet>

#include <algorithm>

namespace corvane {

QString HomeScreenState::hostsColumnNote() const {
    return secureStoreAbsent ? noSecureStoreNote() : QString();
}

void HomeScreenState::selectRail(int index) {
    // std::clamp pins the index to the rail: with kRailCount 7, -3 becomes 0 and 9 becomes 6.
    selectedRailIndex = std::clamp(index, 0, kRailCount - 1);
}

QList<HostProfile> HomeScreenState::filteredHosts(const QList<HostProfile>& hosts) const {
    // The query is trimmed and lowercased once, so each field test below is a case-insensitive
    // substring check; "  Web " matches a host named "webserver".
    const QString query = searchQuery.trimmed().toLower();
    // An empty or all-space query returns the list unchanged, still in store order.
    if (query.isEmpty())
        return hosts;
    QList<HostProfile> matches;
    // A host matches when any one of its name, address, username or subtitle contains the query;
    // the matches keep their input order.
    for (const HostProfile& host : hosts) {
        if (host.name().toLower().contains(query) || host.host().toLower().contains(query) ||
            host.username().toLower().contains(query) || host.displaySubtitle().toLower().contains(query))
            matches.append(host);
    }
    return matches;
}

QString HomeScreenState::newTabId() const {
    return newUuidV4();
}

QString HomeScreenState::openOrFocusHost(const HostProfile& host) {
    // The scan runs in tab order, so when the host has several tabs, the first one opened is
    // focused.
    for (const SessionTabEntry& entry : openTabs) {
        if (entry.hostId == host.id()) {
            activeTabId = entry.tabId;
            return entry.tabId;
        }
    }
    // With no tab for the host, appendSession opens one and makes it active.
    return appendSession(host.id());
}

QString HomeScreenState::appendSession(const QString& hostId) {
    const QString tabId = newTabId();
    // New tabs go at the end, so openTabs is in opening order; the successor rules in the removal
    // methods pick by position in this list.
    openTabs.append({tabId, hostId});
    activeTabId = tabId;
    return tabId;
}

void HomeScreenState::disconnectSession(const QString& tabId) {
    // An id that is not open removes nothing; the tab's reported state goes with it.
    openTabs.removeIf([&](const SessionTabEntry& e) { return e.tabId == tabId; });
    sessionStates.remove(tabId);
    // The successor is chosen only when the closed tab was the active one: the last remaining tab
    // takes over, or there is no active tab when none remain.
    if (activeTabId == tabId)
        activeTabId = openTabs.isEmpty() ? std::nullopt : std::optional(openTabs.last().tabId);
}

void HomeScreenState::disconnectAllForHost(const QString& hostId) {
    bool activeClosed = false;
    // This pass must run before removeIf, because it reads the entries that removeIf deletes: it
    // drops their reports and notes whether the active tab is among them. std::as_const keeps the
    // range-for from detaching the shared list.
    for (const SessionTabEntry& entry : std::as_const(openTabs)) {
        if (entry.hostId != hostId)
            continue;
        sessionStates.remove(entry.tabId);
        activeClosed = activeClosed || activeTabId == entry.tabId;
    }
    openTabs.removeIf([&](const SessionTabEntry& e) { return e.hostId == hostId; });
    if (activeClosed)
        activeTabId = openTabs.isEmpty() ? std::nullopt : std::optional(openTabs.last().tabId);
}

void HomeScreenState::selectTab(const QString& tabId) {
    // An id that is not open is ignored, so this call cannot make a closed tab active.
    for (const SessionTabEntry& entry : std::as_const(openTabs)) {
        if (entry.tabId == tabId) {
            activeTabId = tabId;
            return;
        }
    }
}

QList<SessionTabEntry> HomeScreenState::staleTabs(const QList<HostProfile>& hosts) const {
    // The host ids go into a set, so checking each tab is one hash lookup rather than a scan of
    // `hosts`.
    QSet<QString> known;
    for (const HostProfile& host : hosts)
        known.insert(host.id());
    QList<SessionTabEntry> stale;
    // The result keeps tab order and holds every tab of each missing host; with an empty `hosts`,
    // every open tab is stale.
    for (const SessionTabEntry& entry : openTabs) {
        if (!known.contains(entry.hostId))
            stale.append(entry);
    }
    return stale;
}

void HomeScreenState::pruneTabs(const QList<SessionTabEntry>& stale) {
    for (const SessionTabEntry& entry : stale) {
        // Entries are matched by tab id only, so a stale entry that is already gone is simply
        // skipped.
        openTabs.removeIf([&](const SessionTabEntry& e) { return e.tabId == entry.tabId; });
        sessionStates.remove(entry.tabId);
    }
    // Unlike the disconnect methods, this takes the first remaining tab. It tests whether the
    // active id still resolves, not whether that id was in `stale`.
    if (activeTabId && !activeTab())
        activeTabId = openTabs.isEmpty() ? std::nullopt : std::optional(openTabs.first().tabId);
}

bool HomeScreenState::recordSessionState(const QString& tabId, HostSessionState state) {
    // A report for a tab that is not open is refused, so sessionStates never gains an entry for a
    // closed tab.
    const bool open = std::any_of(openTabs.cbegin(), openTabs.cend(),
                                  [&](const SessionTabEntry& e) { return e.tabId == tabId; });
    if (!open)
        return false;
    sessionStates.insert(tabId, state);
    return true;
}

QString HomeScreenState::tabLabel(const SessionTabEntry& entry, const QList<HostProfile>& hosts) const {
    // When the host is missing from `hosts`, the label falls back to the host id.
    const auto host = hostById(entry.hostId, hosts);
    const QString base = host ? host->name() : entry.hostId;
    int position = 0;
    int count = 0;
    // count ends as the host's total number of tabs, and position is this tab's 1-based place
    // among them. Three tabs of "db", this one second: "db (2)". A lone tab is just "db".
    for (const SessionTabEntry& other : openTabs) {
        if (other.hostId != entry.hostId)
            continue;
        ++count;
        if (other.tabId == entry.tabId)
            position = count;
    }
    return count > 1 ? QStringLiteral("%1 (%2)").arg(base).arg(position) : base;
}

std::optional<HostSessionState> HomeScreenState::aggregateSessionState(const QString& hostId) const {
    // Only tabs with an entry in sessionStates count. Until at least one of the host's tabs has
    // reported, the result is none.
    bool any = false, connected = false, connecting = false, failed = false;
    for (const SessionTabEntry& entry : openTabs) {
        if (entry.hostId != hostId)
            continue;
        const auto it = sessionStates.constFind(entry.tabId);
        if (it == sessionStates.constEnd())
            continue;
        any = true;
        connected = connected || *it == HostSessionState::connected;
        connecting = connecting || *it == HostSessionState::connecting;
        failed = failed || *it == HostSessionState::failed;
    }
    if (!any)
        return std::nullopt;
    // Priority decides the result: one connected tab and one failed tab give connected. Reports
    // that are none of the three checked states fall through to disconnected.
    if (connected)
        return HostSessionState::connected;
    if (connecting)
        return HostSessionState::connecting;
    if (failed)
        return HostSessionState::failed;
    return HostSessionState::disconnected;
}

bool HomeScreenState::hostHasTabs(const QString& hostId) const {
    return std::any_of(openTabs.cbegin(), openTabs.cend(),
                       [&](const SessionTabEntry& e) { return e.hostId == hostId; });
}

bool HomeScreenState::isSelectedHere(const QString& hostId) const {
    const SessionTabEntry* active = activeTab();
    return active && active->hostId == hostId;
}

// The id is looked up in openTabs on each call. The returned pointer points into openTabs, so it
// should not be kept past the next change to the list.
const SessionTabEntry* HomeScreenState::activeTab() const {
    if (!activeTabId)
        return nullptr;
    for (const SessionTabEntry& entry : openTabs) {
        if (entry.tabId == *activeTabId)
            return &entry;
    }
    return nullptr;
}

// This is a linear search; when ids repeat, the earliest profile wins.
std::optional<HostProfile> HomeScreenState::hostById(const QString& hostId, const QList<HostProfile>& hosts) {
    for (const HostProfile& host : hosts) {
        if (host.id() == hostId)
            return host;
    }
    return std::nullopt;
}

} // namespace corvane
