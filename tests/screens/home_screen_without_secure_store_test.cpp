// The home screen on a desktop where no secure store runs (tests/support/without-secret-service):
// the hosts column says so in one quiet line, and a host without a secret still saves.
#include "platform/keychain_secure_store.h"
#include "platform/preferences.h"
#include "screens/home_screen.h"
#include "screens/hosts_column.h"
#include "services/host_store.h"
#include "services/terminal_settings.h"
#include "support/async_wait.h"
#include "support/scripted_file_dialogs.h"
#include "support/temp_home.h"
#include "widgets/common/bottom_sheet.h"
#include "widgets/common/notice_bar.h"
#include "widgets/session/host_session_panel.h"

#include <QAccessible>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace corvane;
using corvane::test::await;

TEST(HomeScreenWithoutSecureStore, HostsColumnSaysOnceThatPasswordsCannotBeRemembered) {
    ModalLayer::setAnimationsEnabled(false);
    HostSessionPanel::setAutoConnect(false);
    test::TempHome home;
    KeychainSecureStore secrets;
    ASSERT_FALSE(await(secrets.isAvailable())) << "run through tests/support/without-secret-service";
    QTemporaryDir dataDir;
    HostStore store{secrets, dataDir.filePath("corvane/hosts.json")};
    TerminalSettings settings;
    Preferences preferences;
    test::ScriptedFileDialogs dialogs;
    await(store.load());
    await(settings.load());

    HomeScreen screen(store, settings, preferences, dialogs);
    screen.resize(1200, 800);
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    QLabel* note = screen.hostsColumn()->noteLabel();
    ASSERT_NE(note, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return note->isVisible(); }));
    EXPECT_EQ(note->text(), "Passwords cannot be remembered on this desktop.");
    EXPECT_EQ(note->textFormat(), Qt::PlainText);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(note)->text(QAccessible::Name),
              "Passwords cannot be remembered on this desktop.");
    // Quiet: a line in the column, not a dialog or a notice over the window.
    EXPECT_EQ(ModalLayer::topmostOver(&screen), nullptr);
    // Once: a single such line, however often the column is redrawn.
    HostProfileFields f;
    f.name = "web";
    f.host = "web.example.org";
    f.username = "ops";
    await(store.upsertHost(HostProfile::create(f), std::nullopt, std::nullopt, true, true));
    int lines = 0;
    for (QLabel* label : screen.findChildren<QLabel*>())
        lines += label->isVisible() && label->text() == note->text() ? 1 : 0;
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(store.hosts().size(), 1);
}
