#include "screens/home_screen_state.h"

#include <algorithm>

namespace corvane {

void HomeScreenState::selectRail(int index) {
    selectedRailIndex = std::clamp(index, 0, kRailCount - 1);
}

QList<HostProfile> HomeScreenState::filteredHosts(const QList<HostProfile>& hosts) const {
    const QString query = searchQuery.trimmed().toLower();
    if (query.isEmpty())
        return hosts;
    QList<HostProfile> matches;
    for (const HostProfile& host : hosts) {
        if (host.name().toLower().contains(query) || host.host().toLower().contains(query) ||
            host.username().toLower().contains(query) || host.displaySubtitle().toLower().contains(query))
            matches.append(host);
    }
    return matches;
}

} // namespace corvane
