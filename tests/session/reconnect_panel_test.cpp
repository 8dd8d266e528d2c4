// Reconnecting a session tab from its panel, against a real OpenSSH sshd that goes away and
// comes back on the same port.
#include "services/terminal_settings.h"
#include "session_sshd_test.h"
#include "ssh/known_hosts.h"
#include "support/qt_printers.h"
#include "terminal/terminal_view.h"
#include "widgets/files/sftp_browser.h"
#include "widgets/session/host_session_panel.h"

#include <QAccessible>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace corvane;

namespace {

// Upper bound for every qWaitFor in this file.
constexpr int kWaitMs = test::kSessionWaitMs;

// The two ways a reconnect is requested; the parameterized test runs once for each.
enum class Trigger { buttonThroughAccessibility, keysInTheTerminal };

class ReconnectPanelTest : public test::SessionSshdTest, public ::testing::WithParamInterface<Trigger> {
protected:
    // Returns after a fatal failure in the base setup, so settings are not loaded when the server
    // did not start. Settings must be loaded before a panel is built, since the panel is handed
    // them.
    void SetUp() override {
        SessionSshdTest::SetUp();
        if (HasFatalFailure())
            return;
        test::await(settings.load());
    }

    // The state callback appends each state name in order, which waitForReports compares as a
    // whole sequence. Known-hosts files live in the scratch directory. The host-key prompt always
    // accepts and counts each question. The panel is shown so that visibility and focus checks
    // mean something.
    std::unique_ptr<HostSessionPanel> openPanel(const HostProfile& profile) {
        auto panel =
            std::make_unique<HostSessionPanel>("tab-1", profile, store, settings, [this](HostSessionState s) {
                reports << hostSessionStateName(s);
            });
        panel->setKnownHostsFiles(scratch.filePath("known_hosts"), scratch.filePath("user_known_hosts"));
        panel->setHostKeyPrompt([this](QWidget*, const HostKeyInfo&, std::function<void(bool)> answer) {
            ++questions;
            answer(true);
        });
        panel->resize(900, 600);
        panel->show();
        return panel;
    }

    // Everything the terminal holds: scroll-back and screen.
    static QString terminalText(HostSessionPanel& panel) {
        // Walks the whole buffer, scroll-back included, so text from before a disconnect is still
        // found.
        const auto& screen = panel.terminal().screen();
        QString text;
        for (int line = 0; line < screen.bufferLineCount(); ++line) {
            for (const auto& cell : screen.bufferLine(line).cells)
                text += QString::fromStdU32String(screen.cellText(cell));
            text += "\n";
        }
        return text;
    }
    // Needs exact equality, so an extra or missing state keeps this false until the timeout.
    bool waitForReports(const QStringList& expected) {
        return QTest::qWaitFor([&] { return reports == expected; }, kWaitMs);
    }
    static bool waitForText(HostSessionPanel& panel, const QString& text) {
        return QTest::qWaitFor([&] { return terminalText(panel).contains(text); }, kWaitMs);
    }
    // Sends the line and then a carriage return, which acts as Enter in the remote shell.
    static void type(HostSessionPanel& panel, const QString& line) {
        panel.terminal().textInput(line.toStdString());
        panel.terminal().textInput("\r");
    }
    // The button route asserts the accessible name and presses through the accessibility action. A
    // failed ASSERT here only returns from this helper.
    static void pressReconnect(HostSessionPanel& panel, Trigger trigger) {
        if (trigger == Trigger::buttonThroughAccessibility) {
            QAccessibleInterface* button = QAccessible::queryAccessibleInterface(panel.reconnectButton());
            ASSERT_NE(button, nullptr);
            ASSERT_EQ(button->text(QAccessible::Name), "Reconnect");
            button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        } else {
            // Focus goes to the terminal view first so that the key click is delivered there.
            panel.terminalView()->setFocus();
            QTest::keyClick(panel.terminalView(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
        }
    }

    TerminalSettings settings;
    QStringList reports;
    int questions = 0;
};

} // namespace

TEST_P(ReconnectPanelTest, AfterTheServerRestartsTheSameTabConnectsAgainKeepingItsText) {
    auto panel = openPanel(keyHost());
    ASSERT_TRUE(waitForReports({"connecting", "connected"})) << terminalText(*panel).toStdString();
    EXPECT_FALSE(panel->reconnectButton()->isVisible());
    type(*panel, "echo before-$((6*7))");
    ASSERT_TRUE(waitForText(*panel, "before-42"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->sftpBrowser() != nullptr; }, kWaitMs));

    // The keys do nothing to a live session.
    SshSession* live = panel->session();
    // Pressing reconnect on a live session must keep the very same session object.
    pressReconnect(*panel, GetParam());
    EXPECT_EQ(panel->session(), live);

    // The server goes away: its listener, then this session's own process.
    sshd.stop();
    // Stopping the server closes only its listener. The existing connection's process keeps
    // running, so the shell kills its parent to end the session.
    type(*panel, "kill -9 $PPID");
    ASSERT_TRUE(waitForReports({"connecting", "connected", "disconnected"}));
    ASSERT_TRUE(waitForText(*panel, "[Session closed]"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->reconnectButton()->isVisible(); }, kWaitMs));

    ASSERT_TRUE(sshd.restart()) << sshd.errorString().toStdString();
    std::optional<SftpBrowser*> browserAtReconnect;
    // The connection is made before pressing, so it records which SFTP browser existed at the
    // moment reconnecting was emitted.
    QObject::connect(panel->controller(), &SessionController::reconnecting, panel.get(),
                     [&] { browserAtReconnect = panel->sftpBrowser(); });
    pressReconnect(*panel, GetParam()); // a button press through assistive tools is animated
    ASSERT_TRUE(QTest::qWaitFor([&] { return browserAtReconnect.has_value(); }, kWaitMs));
    // Null shows the browser tied to the old connection was dropped before the new attempt began.
    EXPECT_EQ(*browserAtReconnect, nullptr); // it worked on the old connection
    EXPECT_FALSE(panel->reconnectButton()->isVisible());
    ASSERT_TRUE(waitForReports({"connecting", "connected", "disconnected", "connecting", "connected"}))
        << terminalText(*panel).toStdString();
    type(*panel, "echo after-$((2*21))");
    ASSERT_TRUE(waitForText(*panel, "after-42"));

    // One terminal: the first attempt's lines, then the second's "Connecting to" line.
    const QString text = terminalText(*panel);
    const QString connecting = QString("Connecting to %1@127.0.0.1:%2...").arg(sshd.user()).arg(sshd.port());
    // Two "Connecting to" lines show that the same terminal was kept across both attempts rather
    // than replaced.
    EXPECT_EQ(text.count(connecting), 2) << text.toStdString();
    EXPECT_LT(text.indexOf("before-42"), text.indexOf("[Session closed]"));
    EXPECT_LT(text.indexOf("[Session closed]"), text.lastIndexOf(connecting));
    EXPECT_EQ(questions, 1); // the key trusted the first time is still known
    // The SFTP page opens on the fresh connection.
    panel->setCurrentTab(HostSessionPanel::sftpTab);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return panel->sftpBrowser() && panel->sftpBrowser()->state().remoteEntries().has_value(); },
        kWaitMs))
        << panel->sftpStatusText().toStdString();
    // The panel's SFTP client must be the controller's current one, not one left from the first
    // connection.
    EXPECT_EQ(panel->sftpClient(), panel->controller()->sftpClient());
}

// Names the two instances with the suffixes Button and CtrlShiftR.
INSTANTIATE_TEST_SUITE_P(Triggers, ReconnectPanelTest,
                         ::testing::Values(Trigger::buttonThroughAccessibility, Trigger::keysInTheTerminal),
                         [](const auto& test) {
                             return test.param == Trigger::buttonThroughAccessibility ? "Button"
                                                                                      : "CtrlShiftR";
                         });

TEST_F(ReconnectPanelTest, AFailedConnectionOffersReconnect) {
    // The port is read before stopping, so the profile points at a port where nothing listens
    // until restart brings the server back on it.
    const int port = sshd.port();
    sshd.stop();
    auto panel = openPanel(keyHost([&](HostProfileFields& f) { f.port = port; }));
    ASSERT_TRUE(waitForReports({"connecting", "failed"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->reconnectButton()->isVisible(); }, kWaitMs));
    EXPECT_EQ(panel->reconnectButton()->accessibleName(), "Reconnect");

    ASSERT_TRUE(sshd.restart()) << sshd.errorString().toStdString();
    // The keys work wherever the focus is in the tab, here on the button itself.
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    panel->reconnectButton()->setFocus();
    QTest::keyClick(panel->reconnectButton(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(waitForReports({"connecting", "failed", "connecting", "connected"}))
        << terminalText(*panel).toStdString();
    EXPECT_TRUE(terminalText(*panel).contains("Connection failed: "));
    // After the failed attempt, the reconnected terminal accepts input again.
    EXPECT_FALSE(panel->terminalView()->isReadOnly());
}
