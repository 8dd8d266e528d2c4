// Links opened in the main window against a real OpenSSH sshd on 127.0.0.1: the saved host
// that matches, a temporary host that is never written unless saved, and sftp:// folders.
#include "launch/launch_request.h"
#include "platform/preferences.h"
#include "screens/home_screen.h"
#include "services/terminal_settings.h"
#include "session/session_sshd_test.h"
#include "support/qt_printers.h"
#include "support/scripted_file_dialogs.h"
#include "widgets/common/bottom_sheet.h"
#include "widgets/files/sftp_browser.h"
#include "widgets/session/host_session_panel.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

using namespace corvane;
using corvane::test::await;

namespace {

constexpr int kWaitMs = test::kSessionWaitMs;

class OpenLinkTest : public test::SessionSshdTest {
protected:
    // Calls the base SetUp first and stops if it failed fatally, so no screen is built over a
    // server that never started. Settings are awaited before the HomeScreen is built because the
    // screen takes them by reference. With auto-connect off, only panels passed through
    // connectActive open a session.
    void SetUp() override {
        SessionSshdTest::SetUp();
        if (HasFatalFailure())
            return;
        ModalLayer::setAnimationsEnabled(false);
        HostSessionPanel::setAutoConnect(false); // each test connects the panels it means to
        await(settings.load());
        screen = std::make_unique<HomeScreen>(store, settings, preferences, dialogs);
        screen->resize(1200, 800);
        screen->show();
    }
    // The screen goes first so its panels end their sessions, and only then does the wait for
    // every connection to end make sense; reversing the order would wait on connections still
    // owned by live panels.
    void TearDown() override {
        screen.reset();
        EXPECT_TRUE(test::waitUntilConnectionsEnded());
    }

    // A link that fails to parse records a non-fatal failure with the parse error and yields a
    // default HostLink, so the test goes on and fails at its own checks.
    static HostLink link(const QString& text) {
        const LaunchParse parsed = parseHostLink(text);
        EXPECT_TRUE(parsed.request) << text.toStdString() << ": " << parsed.error.toStdString();
        return parsed.request ? parsed.request->link : HostLink{};
    }
    QString server() const {
        return QStringLiteral("%1@%2:%3").arg(sshd.user(), sshd.host()).arg(sshd.port());
    }

    // Null when no tab is active, which callers treat as "nothing opened".
    HostSessionPanel* activePanel() const {
        const auto tab = screen->state().activeTabId;
        return tab ? screen->panelFor(*tab) : nullptr;
    }
    // Connects the active tab's panel, trusting the test server's key.
    HostSessionPanel* connectActive() {
        HostSessionPanel* panel = activePanel();
        if (!panel)
            return nullptr;
        // Both known-hosts files live in the scratch folder, and the key prompt answers yes at
        // once, so the user's own known-hosts files are never touched.
        panel->setKnownHostsFiles(scratch.filePath("known_hosts"), scratch.filePath("user_known_hosts"));
        panel->setHostKeyPrompt(
            [](QWidget*, const HostKeyInfo&, std::function<void(bool)> answer) { answer(true); });
        panel->startConnecting();
        return panel;
    }
    // True only once a browser exists, shows exactly `path` and has a loaded entry list (not
    // merely a pending one); polls for up to kWaitMs.
    static bool waitForListing(HostSessionPanel* panel, const QString& path) {
        return QTest::qWaitFor(
            [&] {
                SftpBrowser* browser = panel->sftpBrowser();
                return browser && browser->state().remotePath() == path &&
                       browser->state().remoteEntries().has_value();
            },
            kWaitMs);
    }

    TerminalSettings settings;
    Preferences preferences;
    test::ScriptedFileDialogs dialogs;
    // Held by pointer so TearDown can destroy the screen before waiting for connections to end.
    std::unique_ptr<HomeScreen> screen;
};

TEST_F(OpenLinkTest, SavedHostOpensInItsOwnTab) {
    const HostProfile saved = keyHost();
    await(store.upsertHost(saved, std::nullopt, std::nullopt, false, false));
    // Leaves the Hosts page first, so the rail check below shows the link switched back to it.
    screen->selectRail(5); // a link brings the Hosts page back

    // The link must resolve to the stored profile: one tab with the saved id, and no temporary
    // host.
    screen->openLink(link("ssh://" + server()));
    ASSERT_EQ(screen->state().openTabs.size(), 1);
    EXPECT_EQ(screen->state().openTabs[0].hostId, saved.id());
    EXPECT_EQ(screen->state().selectedRailIndex, HomeScreenState::kHostsRailIndex);
    EXPECT_TRUE(screen->temporaryHosts().isEmpty());
    // The same link again focuses that tab.
    screen->openLink(link("ssh://" + server()));
    EXPECT_EQ(screen->state().openTabs.size(), 1);
    ASSERT_NE(activePanel(), nullptr);
    EXPECT_EQ(activePanel()->currentTab(), HostSessionPanel::terminalTab);
}

TEST_F(OpenLinkTest, SftpLinkShowsTheFilesPageAtItsFolder) {
    await(store.upsertHost(keyHost(), std::nullopt, std::nullopt, false, false));
    // The folder name has a space, so the link must percent-encode it. It is canonicalised because
    // the listing is compared as an exact string.
    const QString folder = QFileInfo(scratch.path()).canonicalFilePath() + "/shared files";
    ASSERT_TRUE(QDir().mkpath(folder));

    // Before the browser exists: it opens there instead of at the login folder.
    screen->openLink(link("sftp://" + server() + QString::fromLatin1(QUrl::toPercentEncoding(folder, "/"))));
    HostSessionPanel* panel = connectActive();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->currentTab(), HostSessionPanel::sftpTab);
    ASSERT_TRUE(waitForListing(panel, folder)) << panel->sftpStatusText().toStdString();
    EXPECT_FALSE(panel->sftpBrowser()->state().remoteError().has_value());

    // With the browser open: the same tab moves to the login folder ("/~").
    const struct passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);
    const QString loginFolder = QFileInfo(QString::fromLocal8Bit(account->pw_dir)).canonicalFilePath();
    // Switching away first shows that the link itself brings the SFTP tab back to the front.
    panel->setCurrentTab(HostSessionPanel::terminalTab);
    screen->openLink(link("sftp://" + server() + "/~"));
    EXPECT_EQ(screen->state().openTabs.size(), 1);
    EXPECT_EQ(panel->currentTab(), HostSessionPanel::sftpTab);
    EXPECT_TRUE(waitForListing(panel, loginFolder));
}

TEST_F(OpenLinkTest, UnknownHostIsTemporaryAndNeverWritten) {
    // A user name no saved host has, so the link cannot match a stored profile.
    const QString otherUser = "nobody-" + QString::number(sshd.port());
    const QString text = QStringLiteral("ssh://%1@%2:%3").arg(otherUser, sshd.host()).arg(sshd.port());
    screen->openLink(link(text));
    ASSERT_EQ(screen->temporaryHosts().size(), 1);
    const HostProfile temporary = screen->temporaryHosts()[0];
    EXPECT_EQ(temporary.username(), otherUser);
    EXPECT_EQ(temporary.port(), sshd.port());
    ASSERT_EQ(screen->state().openTabs.size(), 1);
    EXPECT_EQ(screen->state().openTabs[0].hostId, temporary.id());
    ASSERT_NE(activePanel(), nullptr);
    EXPECT_EQ(activePanel()->profile().id(), temporary.id());
    EXPECT_EQ(screen->state().tabLabel(screen->state().openTabs[0], {temporary}),
              QStringLiteral("%1@%2:%3").arg(otherUser, sshd.host()).arg(sshd.port()));

    // The same link again: the same temporary host and tab.
    screen->openLink(link(text));
    EXPECT_EQ(screen->temporaryHosts().size(), 1);
    EXPECT_EQ(screen->state().openTabs.size(), 1);

    // Closing its last tab forgets it; nothing was saved at any point.
    screen->disconnectSession(*screen->state().activeTabId);
    EXPECT_TRUE(screen->temporaryHosts().isEmpty());
    EXPECT_TRUE(store.hosts().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(store.hostsFilePath()));
}

TEST_F(OpenLinkTest, TemporaryHostSavedFromItsEditorKeepsItsTab) {
    // No user in the link; the temporary host and its tab are kept so the save below can be
    // checked against them.
    screen->openLink(link(QStringLiteral("ssh://%1:%2").arg(sshd.host()).arg(sshd.port())));
    ASSERT_EQ(screen->temporaryHosts().size(), 1);
    const HostProfile temporary = screen->temporaryHosts()[0];
    const QString tabId = *screen->state().activeTabId;

    // What the editor's Save does with it: the same id, the fields as edited.
    HostProfileFields fields = temporary.fields();
    fields.name = "kept";
    await(store.upsertHost(temporary.copyWith(fields), std::nullopt, std::nullopt, false, false));
    EXPECT_TRUE(screen->temporaryHosts().isEmpty());
    ASSERT_EQ(store.hosts().size(), 1);
    EXPECT_EQ(store.hosts()[0].id(), temporary.id());
    ASSERT_EQ(screen->state().openTabs.size(), 1);
    EXPECT_EQ(screen->state().openTabs[0].tabId, tabId);
    EXPECT_TRUE(QFileInfo::exists(store.hostsFilePath()));
    // Once saved, the host outlives its tab.
    screen->disconnectSession(tabId);
    EXPECT_EQ(store.hosts().size(), 1);
}

} // namespace
