/*
 * Checks HomeScreenState on its own, without any widgets: the host filter and the bookkeeping of
 * session tabs. Each test builds a fresh state and drives it through openOrFocusHost,
 * appendSession, selectTab, the disconnect calls and the staleTabs/pruneTabs pair. It then reads
 * back openTabs, activeTabId, tab labels and per-tab session states. The tests pin down which tab
 * becomes active after each kind of close, and how reports from tabs that are already gone are
 * dropped.
 */
#include "screens/home_screen_state.h"
#include "support/qt_printers.h"
#include "support/sample_hosts.h"

#include <gtest/gtest.h>

using namespace corvane;

namespace {

using corvane::test::sampleHost;

// Collects the labels in strip order through tabLabel. The host list is passed in, so a test can
// give a list that lacks a host or renames one.
QStringList labels(const HomeScreenState& state, const QList<HostProfile>& hosts) {
    QStringList result;
    for (const SessionTabEntry& entry : state.openTabs)
        result << state.tabLabel(entry, hosts);
    return result;
}

} // namespace

TEST(HomeScreenFilter, Queries) {
    const QList<HostProfile> hosts = {
        sampleHost("alpha", "10.0.0.5", "root", 22), sampleHost("Beta", "beta.example", "admin", 2222),
        sampleHost("gamma", "192.168.1.1", "pi", 220), sampleHost("delta", "d.example", "ops", 2200)};
    const std::vector<std::pair<QString, QStringList>> cases = {
        {"", {"alpha", "Beta", "gamma", "delta"}},
        {"   ", {"alpha", "Beta", "gamma", "delta"}},
        {"ROOT@10.0", {"alpha"}},
        {":22", {"alpha", "Beta", "gamma", "delta"}}, // 22, 2222, 220 and 2200 all contain it
        {":220", {"gamma", "delta"}},
        {" beta ", {"Beta"}},
        {"EXAMPLE", {"Beta", "delta"}},
        {"tag-that-is-not-searched", {}},
    };
    for (const auto& [query, expected] : cases) {
        // A fresh state for each query, so no filter carries over from an earlier case.
        HomeScreenState state;
        state.searchQuery = query;
        QStringList names;
        for (const auto& h : state.filteredHosts(hosts))
            names << h.name();
        EXPECT_EQ(names, expected) << query.toStdString();
    }
}

TEST(HomeScreenTabs, CardFocusesFirstTabAndAppendAddsOne) {
    HomeScreenState state;
    const HostProfile a = sampleHost("A");
    // Once the host has a tab, openOrFocusHost returns that tab's id and adds nothing.
    const QString first = state.openOrFocusHost(a);
    EXPECT_EQ(state.openOrFocusHost(a), first);
    EXPECT_EQ(state.openTabs.size(), 1);

    // appendSession always adds a tab and activates it. A later openOrFocusHost goes back to the
    // host's first tab, not its newest.
    const QString second = state.appendSession(a.id());
    EXPECT_NE(second, first);
    EXPECT_EQ(state.activeTabId, second);
    EXPECT_EQ(state.openOrFocusHost(a), first); // the first tab of the host is focused
    EXPECT_EQ(state.activeTabId, first);
    EXPECT_EQ(first.size(), 36);
}

TEST(HomeScreenTabs, LabelsNumberTabsOfTheSameHost) {
    HomeScreenState state;
    const HostProfile a = sampleHost("A"), b = sampleHost("B");
    const QList<HostProfile> hosts = {a, b};
    state.appendSession(a.id());
    const QString bTab = state.appendSession(b.id());
    state.appendSession(a.id());
    // Only hosts with more than one tab get numbers, counted in strip order. Once one of A's two
    // tabs is closed, the other drops its number and does not keep "(2)".
    EXPECT_EQ(labels(state, hosts), QStringList({"A (1)", "B", "A (2)"}));
    state.disconnectSession(bTab);
    EXPECT_EQ(labels(state, hosts), QStringList({"A (1)", "A (2)"}));
    state.disconnectSession(state.openTabs.first().tabId);
    EXPECT_EQ(labels(state, hosts), QStringList({"A"}));

    // A tab whose host is gone shows the host id; an empty name stays empty.
    EXPECT_EQ(labels(state, {}), QStringList({a.id()}));
    HostProfileFields nameless = a.fields();
    nameless.name = "";
    // copyWith keeps the id and takes the empty name. The label is that empty name, not the id
    // used when the host is missing.
    EXPECT_EQ(labels(state, {a.copyWith(nameless)}), QStringList({""}));
}

TEST(HomeScreenTabs, WhichTabBecomesActiveOnEachKindOfClose) {
    HomeScreenState state;
    const HostProfile a = sampleHost("A"), b = sampleHost("B"), c = sampleHost("C");
    const QString t1 = state.appendSession(a.id());
    const QString t2 = state.appendSession(b.id());
    const QString t3 = state.appendSession(c.id());
    const QString t4 = state.appendSession(b.id());

    state.selectTab(t2);
    state.disconnectSession(t3); // not active: active stays
    EXPECT_EQ(state.activeTabId, t2);

    state.disconnectSession(t2); // active: the last tab of the strip, not a neighbour
    EXPECT_EQ(state.activeTabId, t4);

    state.selectTab(t4);
    // By now t1 and t4 remain, and t4 is active. Closing all of B's tabs removes t4, and t1 is the
    // only tab left to take over.
    state.disconnectAllForHost(b.id());
    EXPECT_EQ(state.activeTabId, t1);
    EXPECT_EQ(state.openTabs.size(), 1);

    state.disconnectSession(t1);
    EXPECT_FALSE(state.activeTabId);
    EXPECT_TRUE(state.openTabs.isEmpty());
}

TEST(HomeScreenTabs, PruningHandsActiveToTheFirstRemainingTab) {
    HomeScreenState state;
    const HostProfile a = sampleHost("A"), b = sampleHost("B"), c = sampleHost("C");
    state.appendSession(a.id());
    const QString gone1 = state.appendSession(b.id());
    state.appendSession(c.id());
    // A recorded state for the tab, so the prune can be seen dropping it from sessionStates.
    state.recordSessionState(gone1, HostSessionState::connected);
    state.selectTab(gone1);

    // staleTabs only reports tabs whose host is missing from the given list. The removal waits for
    // pruneTabs. When the pruned tab was active, the first remaining tab takes over, unlike a
    // direct close, which picks the last tab.
    const QList<SessionTabEntry> stale = state.staleTabs({a, c});
    ASSERT_EQ(stale.size(), 1);
    EXPECT_EQ(stale[0].tabId, gone1);
    EXPECT_EQ(state.openTabs.size(), 3); // nothing changes until the prune runs
    state.pruneTabs(stale);
    EXPECT_EQ(state.openTabs.size(), 2);
    EXPECT_EQ(state.activeTabId, state.openTabs.first().tabId);
    EXPECT_FALSE(state.sessionStates.contains(gone1));
    EXPECT_TRUE(state.staleTabs({a, c}).isEmpty());
}

TEST(HomeScreenTabs, LateReportFromClosedTabLeavesNoTrace) {
    HomeScreenState state;
    const HostProfile a = sampleHost("A");
    const QString tab = state.appendSession(a.id());
    // recordSessionState returns whether the tab is still open. After the close it returns false
    // and stores nothing, so the host has no aggregate state left.
    EXPECT_TRUE(state.recordSessionState(tab, HostSessionState::connecting));
    state.disconnectSession(tab);
    EXPECT_FALSE(state.recordSessionState(tab, HostSessionState::disconnected));
    EXPECT_TRUE(state.sessionStates.isEmpty());
    EXPECT_FALSE(state.aggregateSessionState(a.id()));
}

TEST(HomeScreenTabs, TabOperationsLeaveTheRailPageAlone) {
    HomeScreenState state;
    state.selectRail(5);
    const HostProfile a = sampleHost("A");
    state.openOrFocusHost(a);
    state.appendSession(a.id());
    state.disconnectAllForHost(a.id());
    EXPECT_EQ(state.selectedRailIndex, 5);
}

TEST(HomeScreenTabs, AggregateStateTable) {
    using S = HostSessionState;
    // From this table: connected outranks every other state, connecting outranks failed and
    // disconnected, and failed outranks disconnected. Tabs that never reported are ignored. A host
    // whose tabs have all stayed silent has no aggregate at all.
    struct Case {
        std::vector<std::optional<S>> tabs; // none: the tab has not reported
        std::optional<S> expected;
    };
    const std::vector<Case> cases = {
        {{std::nullopt}, std::nullopt},
        {{S::failed, S::connecting}, S::connecting},
        {{S::failed, S::disconnected}, S::failed},
        {{S::connected, S::failed}, S::connected},
        {{S::disconnected, std::nullopt}, S::disconnected},
        {{S::connecting, S::connected, S::failed}, S::connected},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        HomeScreenState state;
        const HostProfile a = sampleHost("A"), other = sampleHost("other");
        // A connected tab of another host comes first. An aggregate that ignored the host id would
        // see it and report connected in every case.
        state.recordSessionState(state.appendSession(other.id()), S::connected); // other hosts don't count
        for (const auto& tabState : cases[i].tabs) {
            const QString tab = state.appendSession(a.id());
            if (tabState)
                state.recordSessionState(tab, *tabState);
        }
        EXPECT_EQ(state.aggregateSessionState(a.id()), cases[i].expected) << "case " << i;
        // A host counts as having tabs even when none of them has reported.
        EXPECT_TRUE(state.hostHasTabs(a.id()));
    }
}

TEST(HomeScreenHostsColumn, NoteSaysOnlyThatSecretsCannotBeRemembered) {
    HomeScreenState state;
    // The note is empty unless secureStoreAbsent is set.
    EXPECT_EQ(state.hostsColumnNote(), QString());
    state.secureStoreAbsent = true;
    EXPECT_EQ(state.hostsColumnNote(), "Passwords cannot be remembered on this desktop.");
}
