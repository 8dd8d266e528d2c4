// A session panel against a real OpenSSH sshd on 127.0.0.1: what it draws and the input it
// forwards. The connection's own decisions are tested in session_controller_test.cpp.
#include "accessible_controls.h"
#include "services/terminal_settings.h"
#include "session_sshd_test.h"
#include "ssh/known_hosts.h"
#include "support/qt_printers.h"
#include "terminal/terminal_view.h"
#include "widgets/common/bottom_sheet.h"
#include "widgets/files/sftp_browser.h"
#include "widgets/session/host_session_panel.h"
#include "widgets/session/session_mode_tab_chip.h"

#include <QAccessible>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

using namespace corvane;
using corvane::test::await;
using corvane::test::drainEvents;
using corvane::test::findAccessible;

namespace {

constexpr int kWaitMs = test::kSessionWaitMs;

class HostSessionPanelTest : public test::SessionSshdTest {
protected:
    void SetUp() override {
        SessionSshdTest::SetUp();
        if (HasFatalFailure())
            return;
        await(settings.load());
    }

    // A panel that records its reports and trusts (or refuses) a first-contact key.
    std::unique_ptr<HostSessionPanel> openPanel(const HostProfile& profile, bool trustFirstContact = true) {
        auto panel =
            std::make_unique<HostSessionPanel>("tab-1", profile, store, settings, [this](HostSessionState s) {
                reports << hostSessionStateName(s);
            });
        panel->setKnownHostsFiles(scratch.filePath("known_hosts"), scratch.filePath("user_known_hosts"));
        panel->setHostKeyPrompt(
            [this, trustFirstContact](QWidget*, const HostKeyInfo& info, std::function<void(bool)> answer) {
                prompted.push_back(info);
                answer(trustFirstContact);
            });
        QObject::connect(panel.get(), &HostSessionPanel::notice, panel.get(),
                         [this](const QString& text) { notices << text; });
        panel->resize(900, 600);
        panel->show();
        return panel;
    }

    static QString screenText(HostSessionPanel& panel) {
        QString text;
        const auto& screen = panel.terminal().screen();
        for (int row = 0; row < screen.rows(); ++row)
            text += QString::fromStdString(screen.screenText(row)) + "\n";
        return text;
    }
    bool waitForReport(const QString& state) {
        return QTest::qWaitFor([&] { return reports.contains(state); }, kWaitMs);
    }
    static bool waitForScreen(HostSessionPanel& panel, const QString& text) {
        return QTest::qWaitFor([&] { return screenText(panel).contains(text); }, kWaitMs);
    }
    // Types a line as the user would: through the terminal's text input.
    static void type(HostSessionPanel& panel, const QString& line) {
        panel.terminal().textInput(line.toStdString());
        panel.terminal().textInput("\r");
    }

    // The processes the test server started for its connections: every descendant of the
    // sshd that runs on this test's configuration.
    QList<qint64> connectionProcesses() const {
        QHash<qint64, QList<qint64>> children;
        qint64 listener = 0;
        const QByteArray config = (sshd.dir() + "/sshd_config").toUtf8();
        for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool isPid = false;
            const qint64 pid = entry.toLongLong(&isPid);
            if (!isPid)
                continue;
            QFile stat("/proc/" + entry + "/stat");
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray line = stat.readAll();
            // "pid (name) state ppid ...": the name may hold spaces and parentheses.
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1)
                children[fields[1].toLongLong()].append(pid);
            QFile cmdline("/proc/" + entry + "/cmdline");
            if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(config))
                listener = pid;
        }
        QList<qint64> out;
        QList<qint64> todo = children.value(listener);
        while (listener && !todo.isEmpty()) {
            const qint64 pid = todo.takeFirst();
            out.append(pid);
            todo.append(children.value(pid));
        }
        return out;
    }

    TerminalSettings settings;
    QStringList reports;
    QStringList notices;
    std::vector<HostKeyInfo> prompted;
};

} // namespace

TEST_F(HostSessionPanelTest, ConnectsRunsCommandsAndReportsTheSessionEnd) {
    sshd.options().acceptEnv = {}; // refuses the environment: a notice follows the connect
    ASSERT_TRUE(sshd.restart()) << sshd.errorString().toStdString();
    auto panel = openPanel(keyHost([](HostProfileFields& f) { f.environment = {{"CORVANE_X", "x1"}}; }));
    ASSERT_TRUE(waitForReport("connected")) << screenText(*panel).toStdString();
    EXPECT_EQ(reports.first(), "connecting");
    EXPECT_TRUE(screenText(*panel).contains(
        QString("Connecting to %1@127.0.0.1:%2...").arg(sshd.user()).arg(sshd.port())));
    ASSERT_EQ(prompted.size(), 1u); // first contact was asked about
    EXPECT_EQ(prompted[0].fingerprint, sshd.hostKeyFingerprint());
    EXPECT_FALSE(panel->terminalView()->isReadOnly());
    // The controller's notices reach the window.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return notices.contains("Server rejected environment variables — connected without them."); },
        kWaitMs));

    type(*panel, "echo $((6*7))-answer");
    EXPECT_TRUE(waitForScreen(*panel, "42-answer")) << screenText(*panel).toStdString();

    type(*panel, "exit");
    ASSERT_TRUE(waitForReport("disconnected"));
    EXPECT_TRUE(waitForScreen(*panel, "[Session closed]"));
    EXPECT_TRUE(screenText(*panel).contains("42-answer")); // content kept
    type(*panel, "ignored after the end");                 // dropped without a visible error
    EXPECT_EQ(reports, QStringList({"connecting", "connected", "disconnected"}));
}

TEST_F(HostSessionPanelTest, ResizeReachesTheRemoteTerminal) {
    auto panel = openPanel(keyHost());
    ASSERT_TRUE(waitForReport("connected"));
    const int columnsBefore = panel->terminal().columns();
    const int rowsBefore = panel->terminal().rows();
    panel->resize(700, 420);
    // Smaller both ways: the view has taken the new size once both have shrunk.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return panel->terminal().columns() < columnsBefore && panel->terminal().rows() < rowsBefore; },
        kWaitMs));
    drainEvents();
    const int columns = panel->terminal().columns();
    const int rows = panel->terminal().rows();
    type(*panel, "stty size");
    EXPECT_TRUE(waitForScreen(*panel, QString("%1 %2").arg(rows).arg(columns)))
        << rows << "x" << columns << "\n"
        << screenText(*panel).toStdString();
}

// Zooming re-fits the grid, the server is told the new size, and the size is remembered;
// the settings' scroll-back length applies to the open terminal.
TEST_F(HostSessionPanelTest, ZoomReachesTheRemoteTerminalAndIsRemembered) {
    await(settings.setFontSize(TerminalSettings::kDefaultFontSize));
    await(settings.setScrollbackLines(300));
    auto panel = openPanel(keyHost());
    ASSERT_TRUE(waitForReport("connected"));
    EXPECT_EQ(panel->terminal().screen().scrollbackLimit(), 300);
    const int columnsBefore = panel->terminal().columns();
    QTest::keyClick(panel->terminalView(), Qt::Key_Equal, Qt::ControlModifier);
    QTest::keyClick(panel->terminalView(), Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(settings.fontSize(), TerminalSettings::kDefaultFontSize + 2);
    EXPECT_LT(panel->terminal().columns(), columnsBefore);
    drainEvents();
    type(*panel, "stty size");
    EXPECT_TRUE(waitForScreen(
        *panel, QString("%1 %2").arg(panel->terminal().rows()).arg(panel->terminal().columns())))
        << screenText(*panel).toStdString();
    await(settings.setScrollbackLines(40));
    EXPECT_EQ(panel->terminal().screen().scrollbackLimit(), 40);
    await(settings.setFontSize(TerminalSettings::kDefaultFontSize));
    EXPECT_EQ(panel->terminalView()->fontPixelSize(), TerminalSettings::kDefaultFontSize);
    await(settings.setScrollbackLines(TerminalSettings::kDefaultScrollbackLines));
}

// The visual bell: a BEL from the server flashes the Terminal tab for a moment.
TEST_F(HostSessionPanelTest, BellFlashesTheTerminalTab) {
    auto panel = openPanel(keyHost());
    ASSERT_TRUE(waitForReport("connected"));
    SessionModeTabChip* chip = nullptr;
    for (auto* candidate : panel->findChildren<SessionModeTabChip*>())
        if (candidate->text() == QStringLiteral("Terminal"))
            chip = candidate;
    ASSERT_NE(chip, nullptr);
    EXPECT_FALSE(chip->isFlashing());
    std::vector<bool> flashingAtBell;
    QObject::connect(panel->terminalView(), &terminal::TerminalView::bell, chip,
                     [&] { flashingAtBell.push_back(chip->isFlashing()); });
    type(*panel, "printf 'ding\\a\\n'");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !flashingAtBell.empty(); }, kWaitMs));
    EXPECT_TRUE(flashingAtBell.front());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !chip->isFlashing(); }, kWaitMs));
}

TEST_F(HostSessionPanelTest, ClosingWhileConnectingLeavesNoReportAndNoConnection) {
    QStringList seen;
    {
        auto panel = openPanel(keyHost());
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel->session() != nullptr; }, kWaitMs));
        seen = reports;
    } // closed while the connection is being made
    EXPECT_EQ(seen, QStringList({"connecting"}));
    EXPECT_EQ(reports, QStringList({"connecting", "disconnected"}));
    // Barrier: the connection is torn down, its worker has ended, and whatever it posted
    // before has been delivered; a late report would be in the list now.
    EXPECT_TRUE(test::waitUntilConnectionsEnded());
    EXPECT_EQ(reports, QStringList({"connecting", "disconnected"}));
}

TEST_F(HostSessionPanelTest, InsertKeysCopyAndPasteNormalisedText) {
    auto panel = openPanel(keyHost());
    ASSERT_TRUE(waitForReport("connected"));
    auto press = [&](Qt::KeyboardModifiers modifiers) {
        QKeyEvent event(QEvent::KeyPress, Qt::Key_Insert, modifiers);
        return panel->onTerminalKeyEvent(&event);
    };
    EXPECT_FALSE(press(Qt::ControlModifier)); // no selection: not handled
    EXPECT_FALSE(press(Qt::ControlModifier | Qt::ShiftModifier));
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
    EXPECT_FALSE(panel->onTerminalKeyEvent(&other));

    // Shift+Insert pastes: every line sent (the blank ones as empty commands), and the last line waits
    // in the shell's input line without a line feed.
    QGuiApplication::clipboard()->setText(
        "\xEF\xBB\xBFprintf 'one%s\\n' $((1+1))\r\n\r\n   \r\necho not-yet-$((2+2))\r\n");
    EXPECT_TRUE(press(Qt::ShiftModifier));
    EXPECT_TRUE(waitForScreen(*panel, "one2"));
    EXPECT_TRUE(waitForScreen(*panel, "echo not-yet-$((2+2))"));
    // Barrier: a comment typed after the paste. The shell handles its input in order, so
    // once the comment's echo is on screen, a line feed sent with the paste would already
    // have run the command.
    panel->terminal().textInput(" #typed-after");
    EXPECT_TRUE(waitForScreen(*panel, "echo not-yet-$((2+2)) #typed-after"));
    EXPECT_FALSE(screenText(*panel).contains("not-yet-4"));
    type(*panel, "");
    EXPECT_TRUE(waitForScreen(*panel, "not-yet-4"));

    // Ctrl+Insert with a selection copies it and keeps it.
    const auto& screen = panel->terminal().screen();
    int row = 0;
    while (row < screen.rows() && !QString::fromStdString(screen.screenText(row)).startsWith("one2"))
        ++row;
    ASSERT_LT(row, screen.rows());
    const int line = panel->terminal().screen().scrollbackSize() + row;
    panel->terminal().screen().setSelection(terminal::SelectionRange{{line, 0}, {line, 4}});
    EXPECT_TRUE(press(Qt::ControlModifier));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "one2");
    EXPECT_TRUE(panel->terminal().screen().selection().has_value());
}

// Ctrl with a letter is the shell's: readline's Ctrl+A goes to the start of the line, and
// the window's select all is Ctrl+Shift+A.
TEST_F(HostSessionPanelTest, CtrlLettersReachTheShell) {
    auto panel = openPanel(keyHost());
    ASSERT_TRUE(waitForReport("connected"));
    // readline is at its prompt once it switched bracketed paste on
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->terminal().modes().bracketedPaste; }, kWaitMs));
    panel->terminal().textInput("echo ctrl-a-$((40+2))");
    ASSERT_TRUE(waitForScreen(*panel, "echo ctrl-a-$((40+2))"));
    QTest::keyClick(panel->terminalView(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_FALSE(panel->terminal().screen().selection().has_value());
    panel->terminal().textInput(": ");
    ASSERT_TRUE(waitForScreen(*panel, ": echo ctrl-a-$((40+2))")) << screenText(*panel).toStdString();
    type(*panel, "");
    type(*panel, "echo done-$((1+1))"); // barrier: the line before has run
    ASSERT_TRUE(waitForScreen(*panel, "done-2"));
    EXPECT_FALSE(screenText(*panel).contains("ctrl-a-42"));

    QTest::keyClick(panel->terminalView(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(panel->terminal().screen().selection().has_value());
}

TEST_F(HostSessionPanelTest, DoubleClickAsAWindowDeliversItShowsThePasteChip) {
    auto panel = openPanel(keyHost());
    ASSERT_TRUE(waitForReport("connected"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    QWidget* viewport = panel->terminalView()->viewport();
    // A blank spot near the bottom: no word there for the view to select.
    const QPoint spot(viewport->width() / 2, viewport->height() - 10);
    const QPoint inWindow = viewport->mapTo(panel->window(), spot);
    // Through the window, as a real double click arrives: press, release, then the second
    // press as a double-click event, release.
    QTest::mouseDClick(panel->window()->windowHandle(), Qt::LeftButton, {}, inWindow);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->pasteChip()->isVisible(); }, kWaitMs));
    EXPECT_TRUE(panel->pasteChipPositionInStack().has_value());
    // The next press hides it again.
    QTest::mouseClick(panel->window()->windowHandle(), Qt::LeftButton, {}, inWindow);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel->pasteChip()->isVisible(); }, kWaitMs));
}

TEST(HostKeyDialogTest, AssistiveToolsReadTheFingerprintAndAnswer) {
    QWidget window;
    window.resize(900, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const HostKeyInfo info{"web-01.example.org",
                           2222,
                           "ssh-ed25519",
                           "ED25519",
                           256,
                           "SHA256:u1Jx0m2V9c8yqkqYc4Jb6fQm8yGq0H1s3bZ0rT9pW7E",
                           {}};
    std::optional<bool> answer;
    showHostKeyDialog(&window, info, [&](bool trusted) { answer = trusted; });
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&window);
    const QString shown =
        "256 SHA256:u1Jx0m2V9c8yqkqYc4Jb6fQm8yGq0H1s3bZ0rT9pW7E [web-01.example.org]:2222 (ED25519)";
    QAccessibleInterface* fingerprint = findAccessible(root, "Key fingerprint: " + shown);
    ASSERT_NE(fingerprint, nullptr);
    EXPECT_EQ(fingerprint->text(QAccessible::Description), shown);
    QAccessibleInterface* trust = findAccessible(root, "Trust");
    ASSERT_NE(trust, nullptr);
    trust->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }));
    EXPECT_EQ(answer, std::optional<bool>(true));
}

// ---- the login questions --------------------------------------------------------------

// An encrypted key without a stored passphrase: the panel asks in its dialog.
class PanelPassphraseTest : public HostSessionPanelTest {
protected:
    void SetUp() override {
        HostSessionPanelTest::SetUp();
        if (HasFatalFailure())
            return;
        test::generateKeyPair(encryptedKey(), "ed25519", "secret words");
        sshd.authorizeKeyFile(encryptedKey() + ".pub");
        ASSERT_TRUE(sshd.restart());
    }
    QString encryptedKey() const { return scratch.filePath("id_encrypted"); }
    HostProfile encryptedKeyHost() {
        return keyHost([&](HostProfileFields& f) { f.privateKeyPath = encryptedKey(); });
    }
    // The dialog over the panel, once it shows `text`.
    static bool waitForDialog(HostSessionPanel& panel, const QString& text) {
        return QTest::qWaitFor(
            [&] { return ModalLayer::topmostOver(&panel) && test::shownLabels(&panel).contains(text); },
            kWaitMs);
    }

    test::InstantLayers instant;
};

TEST_F(PanelPassphraseTest, AWrongThenRightPassphraseTypedInTheDialogConnectsAndIsSaved) {
    const HostProfile host = encryptedKeyHost();
    auto panel = openPanel(host);
    ASSERT_TRUE(waitForDialog(*panel, "The key file " + encryptedKey() + " is encrypted."));
    EXPECT_FALSE(test::shownLabels(panel.get()).contains("The passphrase was wrong. Try again."));
    test::fillField(panel.get(), "Passphrase", "not it", true);
    test::pressButton(panel.get(), "OK");

    ASSERT_TRUE(waitForDialog(*panel, "The passphrase was wrong. Try again."));
    test::fillField(panel.get(), "Passphrase", "secret words", true);
    test::tickBox(panel.get(), "Save passphrase");
    test::pressButton(panel.get(), "OK");
    ASSERT_TRUE(waitForReport("connected")) << screenText(*panel).toStdString();
    EXPECT_EQ(ModalLayer::topmostOver(panel.get()), nullptr);
    EXPECT_EQ(await(store.readKeyPassphrase(host.id())), std::optional<QString>("secret words"));
}

TEST_F(PanelPassphraseTest, CancellingTheDialogEndsTheSession) {
    const HostProfile host = encryptedKeyHost();
    auto panel = openPanel(host);
    ASSERT_TRUE(waitForDialog(*panel, "Key passphrase"));
    test::fillField(panel.get(), "Passphrase", "never sent", true);
    test::tickBox(panel.get(), "Save passphrase");
    test::pressButton(panel.get(), "Cancel");
    ASSERT_TRUE(waitForReport("failed"));
    EXPECT_TRUE(waitForScreen(*panel, "Connection failed: Authentication cancelled."))
        << screenText(*panel).toStdString();
    EXPECT_EQ(reports, QStringList({"connecting", "failed"}));
    EXPECT_EQ(await(store.readKeyPassphrase(host.id())), std::nullopt);
}

// ---- the SFTP page ---------------------------------------------------------------------

TEST_F(HostSessionPanelTest, SftpOpensAfterTheShellWithoutLeavingTheTerminalTab) {
    auto panel = openPanel(keyHost());
    // Before the connection exists the page waits for it.
    if (!panel->session()) {
        EXPECT_EQ(panel->sftpStatusText(), "Waiting for SSH connection…");
    }
    ASSERT_TRUE(waitForReport("connected"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->sftpBrowser() != nullptr; }, kWaitMs))
        << panel->sftpStatusText().toStdString();
    EXPECT_EQ(panel->currentTab(), HostSessionPanel::terminalTab);
    EXPECT_FALSE(panel->sftpError().has_value());
    // Choosing the tab later shows the browser at once, listing the login folder.
    panel->setCurrentTab(HostSessionPanel::sftpTab);
    EXPECT_TRUE(panel->sftpBrowser()->isVisible());
    EXPECT_TRUE(panel->sftpStatusText().isEmpty());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return panel->sftpBrowser()->state().remoteEntries().has_value(); }, kWaitMs));
    const struct passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(panel->sftpBrowser()->state().remotePath(),
              QFileInfo(QString::fromLocal8Bit(account->pw_dir)).canonicalFilePath());
    EXPECT_FALSE(panel->sftpBrowser()->state().remoteError().has_value());

    // The terminal keeps working beside it.
    type(*panel, "echo $((20+22))-still");
    EXPECT_TRUE(waitForScreen(*panel, "42-still"));
}

TEST_F(HostSessionPanelTest, RefusedSftpSubsystemShowsTheErrorAndRetriesWhenTheTabIsChosenAgain) {
    const auto plain = startServerWithoutSftp();
    ASSERT_TRUE(plain);
    auto panel = openPanel(keyHost([&](HostProfileFields& f) { f.port = plain->port(); }));
    panel->setCurrentTab(HostSessionPanel::sftpTab);
    ASSERT_TRUE(waitForReport("connected"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->sftpError().has_value(); }, kWaitMs));
    EXPECT_TRUE(panel->sftpStatusText().startsWith("SFTP could not be opened.\n\n"))
        << panel->sftpStatusText().toStdString();
    EXPECT_GT(panel->sftpStatusText().size(), QString("SFTP could not be opened.\n\n").size());
    EXPECT_EQ(panel->sftpBrowser(), nullptr);

    // Nothing retries by itself, not even after redraws.
    drainEvents();
    panel->refreshOverlays();
    drainEvents();
    EXPECT_FALSE(panel->sftpOpening());
    // Terminal, then SFTP again: one more attempt, failing the same way.
    panel->setCurrentTab(HostSessionPanel::terminalTab);
    panel->setCurrentTab(HostSessionPanel::sftpTab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->sftpOpening(); }, kWaitMs));
    EXPECT_EQ(panel->sftpStatusText(), "Opening SFTP…");
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->sftpError().has_value(); }, kWaitMs));
    // The shell was not affected.
    type(*panel, "echo $((40+2))-shell");
    EXPECT_TRUE(waitForScreen(*panel, "42-shell"));
}

TEST_F(HostSessionPanelTest, FailedConnectionEndsTheSftpPageInItsError) {
    auto panel = openPanel(keyHost([](HostProfileFields& f) {
        f.authKind = AuthKind::password;
        f.privateKeyPath.reset();
    }));
    panel->setCurrentTab(HostSessionPanel::sftpTab);
    ASSERT_TRUE(waitForReport("failed"));
    EXPECT_TRUE(waitForScreen(*panel, "Connection failed: All authentication methods failed"))
        << screenText(*panel).toStdString();
    EXPECT_TRUE(panel->terminalView()->isReadOnly()); // no shell: keys go nowhere
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->sftpError().has_value(); }, kWaitMs));
    drainEvents();
    // The connection's own reason, as the terminal shows it.
    EXPECT_EQ(panel->sftpStatusText(), "SFTP could not be opened.\n\nAll authentication methods failed");
}

TEST_F(HostSessionPanelTest, ALostConnectionEndsTheServerPaneInAnError) {
    auto panel = openPanel(keyHost());
    panel->setCurrentTab(HostSessionPanel::sftpTab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->sftpBrowser() != nullptr; }, kWaitMs))
        << panel->sftpStatusText().toStdString();
    SftpBrowserState& state = panel->sftpBrowser()->state();
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.remoteEntries().has_value(); }, kWaitMs));
    ASSERT_FALSE(state.remoteError().has_value());

    // The server's processes of this connection end; the listener stays.
    const QList<qint64> connection = connectionProcesses();
    ASSERT_FALSE(connection.isEmpty());
    for (qint64 pid : connection)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.remoteError().has_value(); }, kWaitMs));
    EXPECT_FALSE(state.remoteError()->text.isEmpty());
    EXPECT_FALSE(state.remoteLoading());
    EXPECT_EQ(state.remotePaneView(), SftpPaneView::error);
}
