/*
 * Drives HomeScreen, and the CorvaneApp that holds it, through real widgets. Hosts live in a
 * HostStore under a temporary directory, and preferences under one temporary home shared by the
 * whole process. Tests add hosts through the store, then click, press accessible actions or call
 * screen methods. They read back state(), the hosts column and its model, the top bar's chips,
 * sheets and the notice bar. Store calls are awaited. Work the screen defers, such as pruning tabs
 * and deleting released panels, is flushed with settle() before anything is checked.
 */
#include "corvane_app.h"
#include "models/hosts_file.h"
#include "platform/keychain_secure_store.h"
#include "platform/preferences.h"
#include "screens/home_screen.h"
#include "screens/host_sheets.h"
#include "screens/hosts_column.h"
#include "screens/top_session_bar.h"
#include "services/host_store.h"
#include "services/terminal_settings.h"
#include "session/accessible_controls.h"
#include "support/async_wait.h"
#include "support/qt_printers.h"
#include "support/sample_hosts.h"
#include "support/scripted_file_dialogs.h"
#include "support/temp_home.h"
#include "terminal/terminal_view.h"
#include "widgets/common/bottom_sheet.h"
#include "widgets/common/navigation_rail.h"
#include "widgets/common/notice_bar.h"
#include "widgets/common/sheet_row.h"
#include "widgets/hosts/host_editor_sheet.h"
#include "widgets/hosts/host_status_badge.h"
#include "widgets/keys/keys_page.h"
#include "widgets/ports/ports_page.h"
#include "widgets/session/host_session_panel.h"
#include "widgets/session/session_tab_chip.h"
#include "widgets/snippets/snippets_page.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace corvane;
using corvane::test::await;

namespace {

// A secure store that refuses every call: the real one cannot be made to fail on demand.
class RefusingSecureStore final : public SecureStore {
public:
    // Each call returns a future already finished with a SecureStoreError, so anything awaiting a
    // secret sees the failure at once.
    QFuture<std::optional<QString>> read(const QString&) override { return fail<std::optional<QString>>(); }
    QFuture<void> write(const QString&, const QString&) override { return fail<void>(); }
    QFuture<void> remove(const QString&) override { return fail<void>(); }

private:
    template <typename T> QFuture<T> fail() {
        // The promise is started, given the exception and finished before its future is handed
        // out, so callers never see it pending.
        QPromise<T> promise;
        promise.start();
        promise.setException(std::make_exception_ptr(SecureStoreError("not available in this test")));
        promise.finish();
        return promise.future();
    }
};

using corvane::test::sampleHost;

class HomeScreenTest : public ::testing::Test {
protected:
    // Animations are turned off so sheets open and close at once. The stored sidebar choice is
    // removed so every test starts from the default. The store and settings are loaded before any
    // screen reads them.
    void SetUp() override {
        ModalLayer::setAnimationsEnabled(false);
        // These tests are about tabs and pages: their sample hosts are made-up addresses,
        // and no panel may try to reach them.
        HostSessionPanel::setAutoConnect(false);
        preferences.remove(HomeScreen::kSidebarPrefKey);
        await(store.load());
        await(settings.load());
    }
    void addHost(const HostProfile& profile, std::optional<QString> password = std::nullopt) {
        // Awaited, so the store has saved the host and announced it before the test goes on.
        await(store.upsertHost(profile, password, std::nullopt, false, false));
    }
    // Lets the work queued so far (the after-frame prune, the placing of buttons) run, then
    // the deletions it asked for.
    static void settle() {
        ASSERT_TRUE(test::drainPostedEvents());
        // Deferred deletions are sent explicitly. Without this, panels released with deleteLater
        // would still exist when tests check their QPointers.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // QSettings keeps the folder it first sees for the whole process: one home for all.
    static inline test::TempHome home; // one for the whole process, removed at exit
    // Members are built in declaration order. store reads secrets and dataDir, so both must stay
    // declared above it.
    KeychainSecureStore secrets;
    QTemporaryDir dataDir;
    HostStore store{secrets, dataDir.filePath("corvane/hosts.json")};
    TerminalSettings settings;
    Preferences preferences;
    corvane::test::ScriptedFileDialogs dialogs;
};

} // namespace

TEST_F(HomeScreenTest, RailSwitchingKeepsPagesAliveAndRebuildsAbout) {
    HomeScreen screen(store, settings, preferences, dialogs);
    screen.resize(1200, 800);
    screen.show();
    // QPointers to two pages, so a page deleted or replaced while switching would show up at the
    // end.
    QPointer<QWidget> hostsPage = screen.page(0);
    QPointer<QWidget> learnPage = screen.page(4);
    // A search typed before switching; it must survive in both the field and state().searchQuery.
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

    // Index 42 lands on 6, so the rail's destinations run from 0 to 6.
    screen.selectRail(42); // held within the rail
    EXPECT_EQ(screen.state().selectedRailIndex, 6);
}

TEST_F(HomeScreenTest, EveryRailDestinationIsReachedThroughItsAccessibleAction) {
    HomeScreen screen(store, settings, preferences, dialogs);
    screen.resize(1200, 800);
    screen.show();
    // A shuffled order, so each step leaves a different page behind. Switching goes through the
    // accessible toggle action rather than a mouse click.
    for (int index : {2, 3, 1, 4, 5, 6, 0}) {
        SCOPED_TRACE(screen.rail()->button(index)->accessibleName().toStdString());
        corvane::test::toggleAccessibly(screen.rail()->button(index));
        EXPECT_EQ(screen.state().selectedRailIndex, index);
        EXPECT_EQ(screen.rail()->selectedIndex(), index);
        ASSERT_NE(screen.page(index), nullptr);
        EXPECT_TRUE(screen.page(index)->isVisible());
    }
    // Toggling the selected one again keeps it selected.
    corvane::test::toggleAccessibly(screen.rail()->button(0));
    EXPECT_EQ(screen.state().selectedRailIndex, 0);
    EXPECT_EQ(screen.rail()->selectedIndex(), 0);
}

TEST_F(HomeScreenTest, TheKeysDestinationShowsTheKeysPage) {
    HomeScreen screen(store, settings, preferences, dialogs);
    screen.selectRail(1);
    EXPECT_NE(qobject_cast<KeysPage*>(screen.page(1)), nullptr);
}

TEST_F(HomeScreenTest, TheSnippetsDestinationShowsTheSnippetsPage) {
    HomeScreen screen(store, settings, preferences, dialogs);
    screen.selectRail(3);
    EXPECT_EQ(screen.page(3), screen.snippetsPage());
    EXPECT_NE(qobject_cast<SnippetsPage*>(screen.page(3)), nullptr);
}

TEST_F(HomeScreenTest, ThePortsDestinationShowsThePortsPage) {
    HomeScreen screen(store, settings, preferences, dialogs);
    screen.selectRail(2);
    EXPECT_NE(qobject_cast<PortsPage*>(screen.page(2)), nullptr);
}

TEST_F(HomeScreenTest, NoStoredPreferenceShowsTheColumn) {
    HomeScreen screen(store, settings, preferences, dialogs);
    // SetUp removed the stored choice, so the column starts shown.
    EXPECT_TRUE(screen.state().hostsSidebarVisible);
    EXPECT_FALSE(screen.hostsColumn()->isHidden());
}

TEST_F(HomeScreenTest, SidebarToggleIsStoredAndSurvivesARestart) {
    {
        // The first screen lives in this block and is destroyed before the preference is read back
        // through a separate Preferences object.
        HomeScreen screen(store, settings, preferences, dialogs);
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
    HomeScreen restarted(store, settings, reopened, dialogs);
    EXPECT_FALSE(restarted.state().hostsSidebarVisible);

    restarted.setHostsSidebarVisible(true);
    // setHostsSidebarVisible stores the choice at once: a brand-new Preferences already reads
    // true.
    EXPECT_EQ(Preferences().readBool(HomeScreen::kSidebarPrefKey), std::optional<bool>(true));
}

TEST_F(HomeScreenTest, HostsColumnListsFiltersAndShowsEmptyStates) {
    HomeScreen screen(store, settings, preferences, dialogs);
    // With an empty store the column shows noHosts whatever the search. Cards appear once hosts
    // exist, and noMatch appears when the search excludes them all.
    EXPECT_EQ(screen.hostsColumn()->shown(), HostsColumn::Shown::noHosts);
    screen.hostsColumn()->searchField()->setText("web"); // a search text does not change it
    EXPECT_EQ(screen.hostsColumn()->shown(), HostsColumn::Shown::noHosts);
    screen.hostsColumn()->searchField()->clear();

    // Hosts are added after the screen is built, so the column must follow the store's
    // announcements.
    addHost(sampleHost("Web", "10.0.0.7", "root", 2222));
    addHost(sampleHost("db", "db.internal", "postgres"));
    addHost(sampleHost("cache", "10.0.0.9", "redis"));
    EXPECT_EQ(screen.hostsColumn()->shown(),
              HostsColumn::Shown::cards); // the store announced; the screen redrew
    EXPECT_EQ(screen.hostsColumn()->model()->rowCount(), 3);

    const std::vector<std::pair<QString, QStringList>> queries = {
        {"  WEB ", {"Web"}},          // trimmed, case-insensitive, by name
        {"postgres", {"db"}},         // by user name
        {"10.0.0", {"Web", "cache"}}, // by address, in store order
        {"root@10.0.0.7:2222", {"Web"}},
        {"@db.internal:22", {"db"}}, // by the user@host:port subtitle
        {"nothing-like-this", {}},
    };
    for (const auto& [query, expected] : queries) {
        screen.hostsColumn()->searchField()->setText(query);
        QStringList shown;
        for (const auto& profile : screen.hostsColumn()->model()->hosts())
            shown << profile.name();
        EXPECT_EQ(shown, expected) << query.toStdString();
    }
    EXPECT_EQ(screen.hostsColumn()->shown(), HostsColumn::Shown::noMatch);
}

TEST_F(HomeScreenTest, NoticesShowInOrderOneAtATime) {
    CorvaneApp app(store, settings, preferences);
    app.show();
    NoticeBar* bar = NoticeBar::of(app.homeScreen());
    ASSERT_NE(bar, nullptr);
    // The second notice queues behind the first, whatever its style. Each is replaced in turn, and
    // the bar hides once the queue is empty.
    NoticeBar::notify(app.homeScreen(), "first", 60);
    NoticeBar::notify(app.homeScreen(), "second", 60, NoticeStyle::floating);
    EXPECT_EQ(bar->currentText(), "first");
    EXPECT_EQ(bar->pendingCount(), 1);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->currentText() == "second"; }, 2000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->currentText().isEmpty(); }, 2000));
    EXPECT_FALSE(bar->isVisible());
}

TEST_F(HomeScreenTest, ImportFromSshConfigAddsEachNewAliasOnceAndSaysHowMany) {
    const QString configPath = home.path() + "/.ssh/config";
    ASSERT_TRUE(QDir().mkpath(home.path() + "/.ssh"));
    QFile config(configPath);
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    // web and db both take User deploy from the first block, and web takes Port 2222 from the
    // second. The *.corp pattern is not an alias. cache is already saved under that name. That
    // makes two new hosts, added after cache in file order.
    config.write("Host web db *.corp\n  User deploy\nHost web\n  Port 2222\nHost cache\n");
    config.close();
    // Removed at the end, since every test shares the same home folder.
    const auto removeConfig = qScopeGuard([&] { QFile::remove(configPath); });
    addHost(sampleHost("cache", "10.0.0.9", "redis")); // already saved under that name

    CorvaneApp app(store, settings, preferences);
    app.show();
    NoticeBar* bar = NoticeBar::of(app.homeScreen());
    QToolButton* import = nullptr;
    // The import button is found by its accessible name and pressed through its accessible action.
    for (QToolButton* button : app.homeScreen()->hostsColumn()->findChildren<QToolButton*>()) {
        if (button->accessibleName() == "Import from SSH config")
            import = button;
    }
    ASSERT_NE(import, nullptr);
    QAccessibleInterface* action = QAccessible::queryAccessibleInterface(import);
    ASSERT_NE(action, nullptr);
    ASSERT_NE(action->actionInterface(), nullptr);

    action->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The import runs in the background, so the test waits for the store to reach three hosts
    // instead of checking right after the press.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.hosts().size() == 3; }, 10000));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return bar->currentText() == "Imported 2 hosts from SSH config."; }, 10000))
        << bar->currentText().toStdString();
    const HostProfile web = store.hosts()[1];
    EXPECT_EQ(web.name(), "web");
    EXPECT_EQ(web.displaySubtitle(), "deploy@web:2222");
    EXPECT_EQ(store.hosts()[2].name(), "db");

    // Everything is saved now: a second import adds nothing and says so.
    action->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->currentText() == "No new hosts in SSH config."; }, 10000))
        << bar->currentText().toStdString();
    EXPECT_EQ(store.hosts().size(), 3);
}

// The import reads ~/.ssh/config off the UI thread: here a pipe nobody writes to yet. The
// window goes on meanwhile, a second press joins the running import, and once written the
// hosts are added once.
TEST_F(HomeScreenTest, ImportReadsTheSshConfigWithoutBlockingTheWindow) {
    const QString configPath = home.path() + "/.ssh/config";
    ASSERT_TRUE(QDir().mkpath(home.path() + "/.ssh"));
    QFile::remove(configPath);
    // Opening a pipe for reading blocks until a writer opens it. An import that read it on the UI
    // thread would therefore not return from importFromSshConfig.
    ASSERT_EQ(::mkfifo(QFile::encodeName(configPath).constData(), 0600), 0);
    const auto removeConfig = qScopeGuard([&] { QFile::remove(configPath); });
    const QByteArray text = "Host alpha\nHost beta\n";
    // Should the window itself wait for the pipe, a watchdog writes it after a while, so that
    // the test ends and says so.
    std::atomic<bool> importReturned = false;
    std::atomic<bool> writtenByWatchdog = false;
    // Polls every 50 ms for up to 20 s. If the call has still not returned, the watchdog opens the
    // pipe for writing, which frees a stuck reader, and writes the text, so the test ends with a
    // failure rather than hanging.
    std::thread watchdog([&] {
        for (int waited = 0; waited < 20000 && !importReturned; waited += 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!importReturned) {
            writtenByWatchdog = true;
            const int fd = ::open(QFile::encodeName(configPath).constData(), O_WRONLY);
            (void)!::write(fd, text.constData(), size_t(text.size()));
            ::close(fd);
        }
    });
    // Declared after removeConfig, so it runs first at scope exit: the watchdog is stopped and
    // joined before the pipe is deleted.
    const auto joinWatchdog = qScopeGuard([&] {
        importReturned = true;
        watchdog.join();
    });

    CorvaneApp app(store, settings, preferences);
    app.show();
    QFuture<void> import = app.homeScreen()->importFromSshConfig();
    importReturned = true;
    EXPECT_FALSE(writtenByWatchdog.load()) << "the import read ~/.ssh/config on the UI thread";
    if (!writtenByWatchdog) {
        EXPECT_FALSE(import.isFinished());
        // A second press while the first import is still waiting on the pipe.
        QFuture<void> again = app.homeScreen()->importFromSshConfig();
        int fd = -1;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // A non-blocking open for writing on a pipe fails while no reader has it open.
                // Polling this way waits until the background import has actually opened the file.
                fd = ::open(QFile::encodeName(configPath).constData(), O_WRONLY | O_NONBLOCK);
                return fd >= 0;
            },
            10000));
        ASSERT_EQ(::write(fd, text.constData(), size_t(text.size())), text.size());
        ::close(fd);
        EXPECT_TRUE(test::waitFor(again, 10000));
    }
    EXPECT_TRUE(test::waitFor(import, 10000));
    // Two hosts, not four: both presses led to one import.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.hosts().size() == 2; }, 10000));
    ASSERT_EQ(store.hosts().size(), 2);
    EXPECT_EQ(store.hosts()[0].name(), "alpha");
    EXPECT_EQ(store.hosts()[1].name(), "beta");
}

namespace {

// Clicks the centre of the host's card in the hosts column.
void clickCard(HomeScreen& screen, const QString& hostId, Qt::MouseButton button = Qt::LeftButton) {
    // Cards are painted rows of a list view, not widgets. The card is found by host id in the
    // model, and its row rectangle is clicked on the viewport, 40 px left of centre. A missing
    // card fails the test.
    HostsColumn* column = screen.hostsColumn();
    const auto& cards = column->model()->cards();
    for (int row = 0; row < cards.size(); ++row) {
        if (cards[row].profile.id() != hostId)
            continue;
        const QRect rect = column->listView()->visualRect(column->model()->index(row));
        QTest::mouseClick(column->listView()->viewport(), button, {}, rect.center() - QPoint(40, 0));
        return;
    }
    ADD_FAILURE() << "no card for " << hostId.toStdString();
}

SheetRow* sheetRow(QWidget* window, const QString& title) {
    // Returns the first visible row with that exact title under the window. Hidden rows, such as
    // those of sheets already closed, are skipped.
    for (SheetRow* row : window->findChildren<SheetRow*>()) {
        if (row->text() == title && row->isVisible())
            return row;
    }
    return nullptr;
}

QStringList chipLabels(HomeScreen& screen) {
    QStringList labels;
    for (SessionTabChip* chip : screen.topBar()->chips())
        labels << chip->label();
    return labels;
}

} // namespace

TEST_F(HomeScreenTest, CardClickOpensOrFocusesAndPanelsStayAlive) {
    const HostProfile web = sampleHost("web", "10.0.0.7", "root"), db = sampleHost("db", "10.0.0.8", "pg");
    addHost(web);
    addHost(db);
    HomeScreen screen(store, settings, preferences, dialogs);
    screen.resize(1200, 800);
    screen.show();
    // Until a tab exists, the main stage shows its placeholder.
    EXPECT_EQ(screen.mainStageCurrent(), screen.mainStagePlaceholder());

    clickCard(screen, web.id());
    clickCard(screen, web.id()); // focuses, no second tab
    ASSERT_EQ(screen.state().openTabs.size(), 1);
    const QString webTab = screen.state().openTabs[0].tabId;
    QPointer<HostSessionPanel> webPanel = screen.panelFor(webTab);
    ASSERT_TRUE(webPanel);
    EXPECT_EQ(screen.mainStageCurrent(), webPanel.data());
    // The clicked host's card is marked as selected in this window.
    EXPECT_TRUE(screen.hostsColumn()->model()->cards()[0].selectedHere);

    clickCard(screen, db.id());
    screen.appendSession(web.id());
    EXPECT_EQ(chipLabels(screen), QStringList({"web (1)", "db", "web (2)"}));

    // Switching tabs, pages and the column releases no panel.
    screen.selectTab(webTab);
    screen.selectRail(5);
    screen.setHostsSidebarVisible(false);
    screen.setHostsSidebarVisible(true);
    screen.selectRail(0);
    settle();
    EXPECT_EQ(screen.panelFor(webTab), webPanel.data());
    EXPECT_EQ(screen.mainStageCurrent(), webPanel.data());

    // Selecting a tab on another page changes the tab but not the page.
    screen.selectRail(4);
    // A click near the chip's left edge, away from its close mark, selects the tab.
    QTest::mouseClick(screen.topBar()->chips()[1], Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_EQ(screen.state().activeTabId, screen.state().openTabs[1].tabId);
    EXPECT_EQ(screen.state().selectedRailIndex, 4);

    // Closing the active tab through its close mark activates the last tab.
    QTest::mouseClick(screen.topBar()->chips()[1]->closeButton(), Qt::LeftButton);
    EXPECT_EQ(chipLabels(screen), QStringList({"web (1)", "web (2)"}));
    EXPECT_EQ(screen.state().activeTabId, screen.state().openTabs.last().tabId);

    screen.disconnectAllForHost(web.id());
    settle();
    // The panel stayed alive through every switch above and goes away only with its tab, after
    // settle() sends its deletion.
    EXPECT_TRUE(webPanel.isNull()); // releasing the tab releases its panel
    EXPECT_EQ(screen.mainStageCurrent(), screen.mainStagePlaceholder());
}

// The visual bell: a BEL in a tab's terminal flashes that tab's chip in the top bar, and
// only that one, for a moment.
TEST_F(HomeScreenTest, BellFlashesTheTabChipOfItsSession) {
    const HostProfile web = sampleHost("web", "10.0.0.7", "root");
    addHost(web);
    HomeScreen screen(store, settings, preferences, dialogs);
    screen.show();
    clickCard(screen, web.id());
    // After this the second tab is active, so the first one rings in the background.
    screen.appendSession(web.id()); // a second tab, active
    ASSERT_EQ(screen.state().openTabs.size(), 2);
    const QList<SessionTabChip*> chips = screen.topBar()->chips();
    ASSERT_EQ(chips.size(), 2);
    HostSessionPanel* webPanel = screen.panelFor(screen.state().openTabs[0].tabId);
    ASSERT_NE(webPanel, nullptr);
    EXPECT_FALSE(chips[0]->isFlashing());

    // The tab in the background rings.
    webPanel->terminalView()->write("ding\a");
    // The flash starts as soon as the terminal takes the BEL and ends on its own within five
    // seconds.
    EXPECT_TRUE(chips[0]->isFlashing());
    EXPECT_FALSE(chips[1]->isFlashing());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !chips[0]->isFlashing(); }, 5000));
}

TEST_F(HomeScreenTest, AssistiveToolsOpenACardsSessionAndItsMenu) {
    const HostProfile web = sampleHost("web", "10.0.0.7", "root"), db = sampleHost("db", "10.0.0.8", "pg");
    addHost(web);
    addHost(db);
    CorvaneApp app(store, settings, preferences);
    app.show();
    HomeScreen& screen = *app.homeScreen();
    // Every button of the column has a name, the search field's icon included.
    QStringList unnamed;
    // Walks the whole accessible tree under the column and collects the class name of every button
    // with an empty name; "?" stands for an interface without an object.
    std::function<void(QAccessibleInterface*)> collect = [&](QAccessibleInterface* iface) {
        if (iface->role() == QAccessible::Button && iface->text(QAccessible::Name).isEmpty())
            unnamed << QString::fromLatin1(iface->object() ? iface->object()->metaObject()->className()
                                                           : "?");
        for (int i = 0; i < iface->childCount(); ++i)
            if (QAccessibleInterface* child = iface->child(i))
                collect(child);
    };
    collect(QAccessible::queryAccessibleInterface(screen.hostsColumn()));
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(", ").toStdString();
    QAccessibleInterface* search = QAccessible::queryAccessibleInterface(screen.hostsColumn()->searchField());
    ASSERT_EQ(search->childCount(), 1);
    EXPECT_EQ(search->child(0)->text(QAccessible::Name), "Search");

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(screen.hostsColumn()->listView());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->text(QAccessible::Name), "Saved hosts");
    // Finds the list's accessible child whose name is the host's name.
    auto card = [&](const QString& name) -> QAccessibleInterface* {
        for (int i = 0; i < list->childCount(); ++i)
            if (QAccessibleInterface* child = list->child(i); child && child->text(QAccessible::Name) == name)
                return child;
        return nullptr;
    };
    QAccessibleInterface* webCard = card("web");
    ASSERT_NE(webCard, nullptr);
    EXPECT_EQ(webCard->role(), QAccessible::ListItem);
    EXPECT_EQ(webCard->text(QAccessible::Description), web.displaySubtitle());
    EXPECT_EQ(webCard->parent(), list);
    EXPECT_EQ(list->child(list->indexOfChild(webCard)), webCard);
    // The card's accessible rectangle maps back to the same child, so tools that hit-test by
    // position reach it.
    EXPECT_EQ(list->childAt(webCard->rect().center().x(), webCard->rect().center().y()), webCard);
    ASSERT_NE(webCard->actionInterface(), nullptr);
    EXPECT_EQ(webCard->actionInterface()->actionNames(),
              QStringList(
                  {QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::showMenuAction()}));

    // Pressed, the card opens its session once, then focuses it.
    webCard->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    webCard->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(screen.state().openTabs.size(), 1);
    EXPECT_EQ(screen.state().openTabs[0].hostId, web.id());
    EXPECT_TRUE(card("web")->state().selected);
    EXPECT_FALSE(card("db")->state().selected);

    // Its menu action opens the host's menu.
    card("db")->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_NE(sheetRow(&app, "Edit"), nullptr);
    // Dismisses the menu sheet so it does not stay open under the rest of the test.
    ModalLayer::topmostOver(&app)->finish(ModalLayer::kDismissed);

    // A removed host's card stops acting.
    QAccessibleInterface* dbCard = card("db");
    await(store.removeHost(db.id()));
    settle();
    // Once the host leaves the store and deletions are sent, the old interface is invalid and
    // pressing it opens nothing.
    EXPECT_FALSE(dbCard->isValid());
    dbCard->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(screen.state().openTabs.size(), 1);
}

TEST_F(HomeScreenTest, BadgesFollowReportsAndUnreportedTabsShowOnlyDisconnect) {
    const HostProfile web = sampleHost("web", "10.0.0.7", "root");
    addHost(web);
    HomeScreen screen(store, settings, preferences, dialogs);
    screen.show();
    screen.openOrFocusHost(web);
    const QString tab = *screen.state().activeTabId;
    // A fresh tab has no badge until its session reports. The Disconnect button is there anyway,
    // because the host has a tab.
    EXPECT_FALSE(screen.hostsColumn()->model()->cards()[0].badge);
    ASSERT_NE(screen.hostsColumn()->disconnectButton(web.id()), nullptr);
    EXPECT_EQ(screen.hostsColumn()->disconnectButton(web.id())->accessibleName(), "Disconnect");

    screen.onSessionStateChanged(tab, HostSessionState::failed);
    EXPECT_EQ(screen.hostsColumn()->model()->cards()[0].badge, HostSessionState::failed);

    QTest::mouseClick(screen.hostsColumn()->disconnectButton(web.id()), Qt::LeftButton);
    EXPECT_TRUE(screen.state().openTabs.isEmpty());
    // Disconnecting clears the badge together with the tab. The button itself goes away only after
    // settle().
    EXPECT_FALSE(screen.hostsColumn()->model()->cards()[0].badge); // no stale "Ended"
    settle();
    EXPECT_EQ(screen.hostsColumn()->disconnectButton(web.id()), nullptr);

    screen.onSessionStateChanged(tab, HostSessionState::disconnected); // a late report
    EXPECT_TRUE(screen.state().sessionStates.isEmpty());
}

TEST_F(HomeScreenTest, HostStripShowsOnlyWithHiddenColumnOnHostsPage) {
    const HostProfile web = sampleHost("web", "10.0.0.7", "root");
    addHost(web);
    HomeScreen screen(store, settings, preferences, dialogs);
    screen.show();
    // The strip needs all of these: a tab, a hidden column and the hosts page.
    EXPECT_TRUE(screen.hostStrip()->isHidden());
    screen.openOrFocusHost(web);
    EXPECT_TRUE(screen.hostStrip()->isHidden()); // the column is shown
    screen.setHostsSidebarVisible(false);
    EXPECT_FALSE(screen.hostStrip()->isHidden());
    EXPECT_EQ(screen.hostStrip()->closeTabButton()->toolTip(), "Close this tab");
    screen.onSessionStateChanged(*screen.state().activeTabId, HostSessionState::connected);
    EXPECT_EQ(screen.hostStrip()->badge()->state(), HostSessionState::connected);
    screen.selectRail(5);
    EXPECT_TRUE(screen.hostStrip()->isHidden());
    screen.selectRail(0);
    QTest::mouseClick(screen.hostStrip()->closeTabButton(), Qt::LeftButton);
    EXPECT_TRUE(screen.state().openTabs.isEmpty());
    EXPECT_TRUE(screen.hostStrip()->isHidden());
}

TEST_F(HomeScreenTest, HostLeavingTheStoreLosesItsTabsAfterTheFrame) {
    const HostProfile a = sampleHost("a"), b = sampleHost("b"), c = sampleHost("c");
    for (const auto& h : {a, b, c})
        addHost(h);
    HomeScreen screen(store, settings, preferences, dialogs);
    screen.show();
    screen.appendSession(a.id());
    screen.appendSession(b.id());
    const QString bTab = *screen.state().activeTabId;
    screen.appendSession(c.id());
    screen.selectTab(bTab);

    // Seen at the end of the first redraw that no longer finds the host in the store.
    qsizetype tabsDuringRedraw = -1;
    bool panelShownDuringRedraw = true;
    // Records what the screen looks like at the first state change after the host is gone from the
    // store. Later changes are ignored once a value is set.
    QObject::connect(&screen, &HomeScreen::stateChanged, &screen, [&] {
        if (tabsDuringRedraw >= 0 || HomeScreenState::hostById(b.id(), store.hosts()))
            return;
        tabsDuringRedraw = screen.state().openTabs.size();
        panelShownDuringRedraw = screen.mainStageCurrent() == screen.panelFor(bTab);
    });
    await(store.removeHost(b.id()));      // not through the host menu
    EXPECT_EQ(tabsDuringRedraw, 3);       // nothing closes during the redraw
    EXPECT_FALSE(panelShownDuringRedraw); // its place is an empty area meanwhile
    settle();
    ASSERT_EQ(screen.state().openTabs.size(), 2);
    // The pruned tab was active, so the first remaining tab takes over.
    EXPECT_EQ(screen.state().activeTabId, screen.state().openTabs.first().tabId);
}

TEST_F(HomeScreenTest, HostMenuRemoveDeletesHostSecretsAndTabs) {
    CorvaneApp app(store, settings, preferences);
    app.show();
    HomeScreen& screen = *app.homeScreen();
    const HostProfile web = sampleHost("web"), db = sampleHost("db");
    addHost(web, QString("secret"));
    addHost(db);
    screen.openOrFocusHost(web);
    screen.appendSession(web.id());
    screen.openOrFocusHost(db);

    // Without tabs the menu offers only Edit and Remove.
    screen.disconnectAllForHost(db.id());
    auto dbMenu = screen.hostMenu(db);
    EXPECT_EQ(sheetRow(&app, "Disconnect all sessions"), nullptr);
    ASSERT_NE(sheetRow(&app, "Edit"), nullptr);
    ModalLayer::topmostOver(&app)->finish(ModalLayer::kDismissed);
    await(dbMenu);
    EXPECT_EQ(store.hosts().size(), 2); // closing the sheet otherwise does nothing

    auto menu = screen.hostMenu(web);
    ASSERT_NE(sheetRow(&app, "Disconnect all sessions"), nullptr);
    QTest::mouseClick(sheetRow(&app, "Remove"), Qt::LeftButton);
    await(menu);
    EXPECT_EQ(store.hosts().size(), 1);
    EXPECT_TRUE(screen.state().openTabs.isEmpty());
    // Remove also deleted the stored password, not just the host and its tabs.
    EXPECT_EQ(await(store.readPassword(web.id())), std::nullopt);
}

TEST_F(HomeScreenTest, FailedRemovalShowsANotice) {
    RefusingSecureStore refusing;
    HostStore failingStore(refusing, dataDir.filePath("other/hosts.json"));
    await(failingStore.load());
    HostProfileFields f;
    f.name = "x";
    f.host = "h";
    f.username = "u";
    // The list is written directly: every secret operation of this store fails.
    CorvaneApp app(failingStore, settings, preferences);
    app.show();
    // The profile is never saved. Remove still reaches the refusing secret store, and its error
    // text ends up in the notice.
    const HostProfile profile = HostProfile::create(f);
    auto menu = app.homeScreen()->hostMenu(profile);
    QTest::mouseClick(sheetRow(&app, "Remove"), Qt::LeftButton);
    await(menu);
    EXPECT_TRUE(app.noticeBar()->currentText().startsWith("Could not remove host: "));
    EXPECT_TRUE(app.noticeBar()->currentText().contains("not available in this test"));
}

TEST_F(HomeScreenTest, OpenSessionSheetAppendsATabOrOpensTheEditor) {
    CorvaneApp app(store, settings, preferences);
    app.show();
    HomeScreen& screen = *app.homeScreen();
    const HostProfile web = sampleHost("web", "10.0.0.7", "root");
    addHost(web);
    screen.openOrFocusHost(web);

    auto sheet = screen.showOpenSessionSheet();
    SheetRow* row = sheetRow(&app, "web");
    ASSERT_NE(row, nullptr);
    // The row's subtitle shows the default port 22 for a host saved without one.
    EXPECT_EQ(row->subtitle(), "root@10.0.0.7:22");
    QTest::mouseClick(row, Qt::LeftButton);
    await(sheet);
    EXPECT_EQ(screen.state().openTabs.size(), 2); // a host with a tab gets one more

    sheet = screen.showOpenSessionSheet();
    QTest::mouseClick(sheetRow(&app, "New host"), Qt::LeftButton);
    await(sheet);
    EXPECT_FALSE(app.findChildren<HostEditorSheet*>().isEmpty());
}

// The new-host editor's main button reads "Connect": it stores the host and opens its
// session; a refused form opens nothing, and the editor of a stored host only saves.
TEST_F(HomeScreenTest, ConnectInTheNewHostEditorOpensASessionOnTheHost) {
    CorvaneApp app(store, settings, preferences);
    app.resize(1200, 800);
    app.show();
    HomeScreen& screen = *app.homeScreen();
    screen.selectRail(4); // Learn: a new host's session shows the hosts page

    QPointer<HostEditorSheet> refused = screen.openAddHost();
    ASSERT_TRUE(refused);
    ASSERT_EQ(refused->saveButton()->text(), "Connect");
    // No address is filled in, so the form is refused: nothing is saved and no tab opens.
    test::pressButton(refused->panel(), "Connect"); // no address: a notice, nothing saved
    ASSERT_TRUE(test::drainPostedEvents());
    EXPECT_TRUE(screen.state().openTabs.isEmpty());
    EXPECT_TRUE(store.hosts().isEmpty());

    test::fillField(refused->panel(), "Label", "Staging", false);
    test::fillField(refused->panel(), "Address", "staging.example.org", false);
    test::fillField(refused->panel(), "Username", "ops", false);
    test::pressButton(refused->panel(), "Connect");
    ASSERT_TRUE(QTest::qWaitFor([&] { return refused.isNull(); }));
    ASSERT_EQ(store.hosts().size(), 1);
    const HostProfile stored = store.hosts().first();
    EXPECT_EQ(stored.host(), "staging.example.org");
    ASSERT_EQ(screen.state().openTabs.size(), 1);
    EXPECT_EQ(screen.state().openTabs.first().hostId, stored.id());
    EXPECT_EQ(screen.state().activeTabId, screen.state().openTabs.first().tabId);
    // Opening the session moved the rail from Learn back to the hosts page.
    EXPECT_EQ(screen.state().selectedRailIndex, 0);
    EXPECT_NE(screen.panelFor(screen.state().openTabs.first().tabId), nullptr);

    // Editing the stored host saves without opening another session.
    QPointer<HostEditorSheet> edit = openHostEditor(app.window(), store, stored, dialogs, false, nullptr);
    ASSERT_EQ(edit->saveButton()->text(), "Save");
    test::pressButton(edit->panel(), "Save");
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit.isNull(); }));
    EXPECT_EQ(screen.state().openTabs.size(), 1);
}

TEST_F(HomeScreenTest, TenThousandHostsBuildNoWidgetPerCard) {
    QList<HostProfile> many;
    for (int i = 0; i < 10000; ++i)
        many << sampleHost(QString("host-%1").arg(i), QString("10.1.%1.%2").arg(i / 256).arg(i % 256), "ops");
    QDir().mkpath(dataDir.filePath("big"));
    QFile file(dataDir.filePath("big/hosts.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file is written directly and then loaded, so ten thousand upserts are not needed.
    file.write(serializeHostsFile(many));
    file.close();
    HostStore bigStore(secrets, file.fileName());
    await(bigStore.load());

    HomeScreen screen(bigStore, settings, preferences, dialogs);
    screen.resize(1200, 800);
    screen.show();
    EXPECT_EQ(screen.hostsColumn()->model()->rowCount(), 10000);
    // A column with a widget per card would far exceed this bound.
    EXPECT_LT(screen.hostsColumn()->findChildren<QWidget*>().size(), 60); // cards are painted, not built
    screen.hostsColumn()->searchField()->setText("host-999");
    // "host-999" matches host-999 itself and the ten names host-9990 to host-9999, 1 + 10 = 11.
    EXPECT_EQ(screen.hostsColumn()->model()->rowCount(), 11); // host-999 and host-9990..9999
}
