// Snippets sent into real sessions: the window's tabs connected to a real OpenSSH sshd on
// 127.0.0.1, the command's effect checked on the server's disk (the server is local).
#include "../session/accessible_controls.h"
#include "../session/session_sshd_test.h"
#include "platform/preferences.h"
#include "screens/home_screen.h"
#include "services/terminal_settings.h"
#include "snippets/snippet_store.h"
#include "support/file_bytes.h"
#include "support/qt_printers.h"
#include "support/scripted_file_dialogs.h"
#include "terminal/terminal_view.h"
#include "widgets/session/host_session_panel.h"
#include "widgets/snippets/run_in_sessions_dialog.h"
#include "widgets/snippets/snippet_picker.h"
#include "widgets/snippets/snippets_page.h"

#include <QDir>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace corvane;
using corvane::test::await;

namespace {

constexpr int kWaitMs = test::kSessionWaitMs;
constexpr int kSnippetsRailIndex = 3;

class SnippetsSessionsTest : public test::SessionSshdTest {
protected:
    void SetUp() override {
        SessionSshdTest::SetUp();
        if (HasFatalFailure())
            return;
        ModalLayer::setAnimationsEnabled(false);
        HostSessionPanel::setAutoConnect(false); // the test connects the panels itself
        await(settings.load());
        ASSERT_TRUE(QDir().mkpath(outDir()));
        QFile::remove(snippetsFilePath()); // the home is shared by the tests of this process
        screen = std::make_unique<HomeScreen>(store, settings, preferences, dialogs);
        screen->resize(1200, 800);
        screen->show();
        await(screen->snippetStore().load());
    }
    void TearDown() override {
        screen.reset();
        EXPECT_TRUE(test::waitUntilConnectionsEnded());
    }

    QString outDir() const { return scratch.filePath("out"); }
    QStringList written() const { return QDir(outDir()).entryList(QDir::Files, QDir::Name); }

    // Opens `count` tabs of the test server and waits until each shell is at a prompt.
    QList<HostSessionPanel*> openSessions(int count) {
        const HostProfile host = keyHost();
        await(store.upsertHost(host, std::nullopt, std::nullopt, false, false));
        QList<HostSessionPanel*> panels;
        for (int i = 0; i < count; ++i) {
            if (i == 0)
                screen->openOrFocusHost(host);
            else
                screen->appendSession(host.id());
            HostSessionPanel* panel = screen->panelFor(*screen->state().activeTabId);
            EXPECT_NE(panel, nullptr);
            if (!panel)
                return {};
            panel->setKnownHostsFiles(scratch.filePath("known_hosts"), scratch.filePath("user_known_hosts"));
            panel->setHostKeyPrompt(
                [](QWidget*, const HostKeyInfo&, std::function<void(bool)> answer) { answer(true); });
            panel->startConnecting();
            panels << panel;
        }
        for (HostSessionPanel* panel : panels) {
            // The shell is at its prompt once it switched bracketed paste on (bash's readline
            // does at every prompt).
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return panel->hasShell() && panel->terminal().modes().bracketedPaste; }, kWaitMs))
                << screenText(*panel).toStdString();
        }
        return panels;
    }

    static QString screenText(HostSessionPanel& panel) {
        QString text;
        const auto& screen = panel.terminal().screen();
        for (int row = 0; row < screen.rows(); ++row)
            text += QString::fromStdString(screen.screenText(row)) + "\n";
        return text;
    }

    // A snippet on the Snippets page, selected there.
    SnippetsPage* pageWith(const QString& name, const QString& command) {
        const QString id = await(screen->snippetStore().save(Snippet{{}, name, command, {}}));
        screen->selectRail(kSnippetsRailIndex);
        SnippetsPage* page = screen->snippetsPage();
        QAccessibleInterface* row = test::accessibleIn(page, name, QAccessible::ListItem);
        EXPECT_NE(row, nullptr);
        if (row)
            row->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        EXPECT_EQ(page->state().selected()->id, id);
        return page;
    }

    TerminalSettings settings;
    Preferences preferences;
    test::ScriptedFileDialogs dialogs;
    std::unique_ptr<HomeScreen> screen;
};

} // namespace

// A two-line command run in two sessions at once: both run all of it, each once.
TEST_F(SnippetsSessionsTest, RunInTwoSessionsAtOnceRunsTheCommandInEach) {
    const QList<HostSessionPanel*> panels = openSessions(2);
    ASSERT_EQ(panels.size(), 2);
    SnippetsPage* page = pageWith("Mark", QStringLiteral("cd '%1'\necho ran > \"ran-$$\"").arg(outDir()));
    test::pressButton(page, "Run in sessions…");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->findChild<RunInSessionsDialog*>() != nullptr; }));
    auto* dialog = page->findChild<RunInSessionsDialog*>();
    for (const SessionTabEntry& tab : screen->state().openTabs)
        test::tickBox(dialog, screen->state().tabLabel(tab, store.hosts()));
    ASSERT_EQ(dialog->chosenTabIds().size(), 2);
    test::pressButton(dialog, "Run");

    // One file per shell (named by its process id), each written by the second line.
    ASSERT_TRUE(QTest::qWaitFor([&] { return written().size() == 2; }, kWaitMs))
        << written().join(", ").toStdString() << "\n"
        << screenText(*panels[0]).toStdString();
    for (const QString& name : written()) {
        EXPECT_TRUE(name.startsWith("ran-")) << name.toStdString();
        EXPECT_EQ(test::readBytes(outDir() + "/" + name), "ran\n");
    }
    EXPECT_TRUE(page->status().contains("2 sessions")) << page->status().toStdString();
    EXPECT_EQ(screen->state().selectedRailIndex, kSnippetsRailIndex); // the page stays
}

// Insert types the command at the prompt and leaves it there until the user presses Enter.
TEST_F(SnippetsSessionsTest, InsertLeavesTheCommandAtThePromptUntilEnter) {
    const QList<HostSessionPanel*> panels = openSessions(1);
    ASSERT_EQ(panels.size(), 1);
    const QString target = outDir() + "/inserted";
    SnippetsPage* page = pageWith("Touch", QStringLiteral("touch '%1'").arg(target));
    test::pressButton(page, "Insert");
    // The window shows the session, the command waiting at its prompt.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return screen->state().selectedRailIndex == HomeScreenState::kHostsRailIndex; }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return screenText(*panels[0]).contains(target); }, kWaitMs));
    // What the shell echoed is at the prompt; with a round trip more nothing ran yet.
    panels[0]->terminal().textInput(" #");
    ASSERT_TRUE(QTest::qWaitFor([&] { return screenText(*panels[0]).contains(target + "' #"); }, kWaitMs))
        << screenText(*panels[0]).toStdString();
    EXPECT_FALSE(QFileInfo::exists(target));
    QTest::keyClick(panels[0]->terminalView(), Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(target); }, kWaitMs));
}

// Ctrl+Shift+S in the terminal opens the picker; typing filters, Enter runs in that session.
TEST_F(SnippetsSessionsTest, ThePickerRunsTheChosenSnippetInItsSession) {
    const QList<HostSessionPanel*> panels = openSessions(1);
    ASSERT_EQ(panels.size(), 1);
    await(screen->snippetStore().save(
        Snippet{{}, "Other", QStringLiteral("touch '%1/other'").arg(outDir()), {}}));
    await(screen->snippetStore().save(
        Snippet{{}, "Picked", QStringLiteral("touch '%1/picked'").arg(outDir()), {}}));
    panels[0]->terminalView()->setFocus();
    QTest::keyClick(panels[0]->terminalView(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    auto* picker = panels[0]->findChild<SnippetPicker*>();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->state().matches().size(), 2);
    QTest::keyClicks(picker->filterField(), "pick");
    QTest::keyClick(picker->filterField(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(outDir() + "/picked"); }, kWaitMs))
        << screenText(*panels[0]).toStdString();
    EXPECT_EQ(written(), QStringList({"picked"}));
}
