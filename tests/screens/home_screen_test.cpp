#include "corvane_app.h"
#include "platform/preferences.h"
#include "screens/home_screen.h"
#include "screens/hosts_column.h"
#include "services/host_store.h"
#include "support/async_wait.h"
#include "support/temp_home.h"
#include "widgets/navigation_rail.h"
#include "widgets/notice_bar.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QTest>
#include <QToolButton>

using namespace corvane;
using corvane::test::await;

namespace {

// The frame never reads secrets; a store that refuses every call makes that visible.
class NoSecrets final : public SecureStore {
public:
    QFuture<std::optional<QString>> read(const QString&) override { return fail<std::optional<QString>>(); }
    QFuture<void> write(const QString&, const QString&) override { return fail<void>(); }
    QFuture<void> remove(const QString&) override { return fail<void>(); }

private:
    template <typename T>
    QFuture<T> fail() {
        QPromise<T> promise;
        promise.start();
        promise.setException(std::make_exception_ptr(SecureStoreError("not available in this test")));
        promise.finish();
        return promise.future();
    }
};

HostProfile host(const QString& name, const QString& address, const QString& user, int port = 22) {
    HostProfileFields f;
    f.name = name;
    f.host = address;
    f.username = user;
    f.port = port;
    return HostProfile::create(f);
}

class HomeScreenTest : public ::testing::Test {
protected:
    void SetUp() override { await(store.load()); }
    void addHost(const HostProfile& profile) {
        await(store.upsertHost(profile, std::nullopt, std::nullopt, false, false));
    }

    test::TempHome home;
    NoSecrets secrets;
    HostStore store{secrets, home.path() + "/data/corvane/hosts.json"};
    Preferences preferences;
};

} // namespace

TEST_F(HomeScreenTest, RailSwitchingKeepsPagesAliveAndRebuildsAbout) {
    HomeScreen screen(store, preferences);
    screen.resize(1200, 800);
    screen.show();
    QPointer<QWidget> hostsPage = screen.page(0);
    QPointer<QWidget> learnPage = screen.page(4);
    screen.hostsColumn()->searchField()->setText("web");
    EXPECT_EQ(screen.aboutPanel(), nullptr); // About is built only while selected

    QTest::mouseClick(screen.rail()->button(6), Qt::LeftButton);
    EXPECT_EQ(screen.state().selectedRailIndex, 6);
    QPointer<QWidget> firstAbout = screen.aboutPanel();
    ASSERT_TRUE(firstAbout);
    EXPECT_TRUE(firstAbout->isVisible());

    QTest::mouseClick(screen.rail()->button(5), Qt::LeftButton);
    EXPECT_EQ(screen.state().selectedRailIndex, 5);
    EXPECT_TRUE(firstAbout.isNull()); // leaving About discards it
    EXPECT_EQ(screen.aboutPanel(), nullptr);

    screen.selectRail(6);
    ASSERT_TRUE(screen.aboutPanel());

    screen.selectRail(0);
    EXPECT_EQ(screen.page(0), hostsPage.data());
    EXPECT_EQ(screen.page(4), learnPage.data());
    EXPECT_EQ(screen.hostsColumn()->searchField()->text(), "web");
    EXPECT_EQ(screen.state().searchQuery, "web");

    screen.selectRail(42); // held within the rail
    EXPECT_EQ(screen.state().selectedRailIndex, 6);
}

TEST_F(HomeScreenTest, PlaceholderPagesShowTheirTitles) {
    HomeScreen screen(store, preferences);
    const std::vector<std::pair<int, QString>> titles = {{1, "Keychain"}, {2, "Port forwarding"}, {3, "Snippets"}};
    for (const auto& [index, title] : titles) {
        const auto labels = screen.page(index)->findChildren<QLabel*>();
        QStringList texts;
        for (auto* label : labels)
            texts << label->text();
        EXPECT_TRUE(texts.contains(title)) << title.toStdString();
        EXPECT_TRUE(texts.contains("This section is not available yet.")) << title.toStdString();
    }
}

TEST_F(HomeScreenTest, NoStoredPreferenceShowsTheColumn) {
    HomeScreen screen(store, preferences);
    EXPECT_TRUE(screen.state().hostsSidebarVisible);
    EXPECT_FALSE(screen.hostsColumn()->isHidden());
}

TEST_F(HomeScreenTest, SidebarToggleIsStoredAndSurvivesARestart) {
    {
        HomeScreen screen(store, preferences);
        screen.show();
        EXPECT_EQ(screen.sidebarToggle()->toolTip(), "Hide host list (full-width terminal)");
        QTest::mouseClick(screen.sidebarToggle(), Qt::LeftButton);
        EXPECT_FALSE(screen.state().hostsSidebarVisible);
        EXPECT_TRUE(screen.hostsColumn()->isHidden());
        EXPECT_EQ(screen.sidebarToggle()->toolTip(), "Show host list");
        EXPECT_EQ(screen.sidebarToggle()->accessibleName(), "Show host list");

        screen.selectRail(5); // the toggle belongs to the Hosts page only
        EXPECT_TRUE(screen.sidebarToggle()->isHidden());
    }
    Preferences reopened; // a new settings instance reading the same store
    EXPECT_EQ(reopened.readBool(HomeScreen::kSidebarPrefKey), std::optional<bool>(false));
    HomeScreen restarted(store, reopened);
    EXPECT_FALSE(restarted.state().hostsSidebarVisible);

    restarted.setHostsSidebarVisible(true);
    EXPECT_EQ(Preferences().readBool(HomeScreen::kSidebarPrefKey), std::optional<bool>(true));
}

TEST_F(HomeScreenTest, HostsColumnListsFiltersAndShowsEmptyStates) {
    HomeScreen screen(store, preferences);
    EXPECT_EQ(screen.hostsColumn()->shownState(), 1); // "No hosts yet"

    addHost(host("Web", "10.0.0.7", "root", 2222));
    addHost(host("db", "db.internal", "postgres"));
    addHost(host("cache", "10.0.0.9", "redis"));
    EXPECT_EQ(screen.hostsColumn()->shownState(), 0); // the store announced; the screen redrew
    EXPECT_EQ(screen.hostsColumn()->model()->rowCount(), 3);

    const std::vector<std::pair<QString, QStringList>> queries = {
        {"  WEB ", {"Web"}},          // trimmed, case-insensitive, by name
        {"postgres", {"db"}},         // by user name
        {"10.0.0", {"Web", "cache"}}, // by address, in store order
        {"root@10.0.0.7:2222", {"Web"}},
        {"@db.internal:22", {"db"}},  // by the user@host:port subtitle
        {"nothing-like-this", {}},
    };
    for (const auto& [query, expected] : queries) {
        screen.hostsColumn()->searchField()->setText(query);
        QStringList shown;
        for (const auto& profile : screen.hostsColumn()->model()->hosts())
            shown << profile.name();
        EXPECT_EQ(shown, expected) << query.toStdString();
    }
    EXPECT_EQ(screen.hostsColumn()->shownState(), 2); // "No hosts match your search."
}

TEST_F(HomeScreenTest, NoticesShowInOrderOneAtATime) {
    CorvaneApp app(store, preferences);
    app.show();
    NoticeBar* bar = NoticeBar::of(app.homeScreen());
    ASSERT_NE(bar, nullptr);
    NoticeBar::notify(app.homeScreen(), "first", 60);
    NoticeBar::notify(app.homeScreen(), "second", 60, NoticeStyle::floating);
    EXPECT_EQ(bar->currentText(), "first");
    EXPECT_EQ(bar->pendingCount(), 1);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->currentText() == "second"; }, 2000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->currentText().isEmpty(); }, 2000));
    EXPECT_FALSE(bar->isVisible());
}
