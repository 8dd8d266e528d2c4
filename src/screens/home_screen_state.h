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

    // Selects a rail destination, held within 0..6.
    void selectRail(int index);

    // The hosts to list for the current search text, in store order.
    QList<HostProfile> filteredHosts(const QList<HostProfile>& hosts) const;
};

} // namespace corvane
