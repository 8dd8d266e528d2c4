// The Ports page driven as an assistive tool drives it: the empty state, adding a rule in the
// editor (its checks and the question before listening on every interface), starting and
// stopping a rule over a real sshd, editing and deleting.
#include "forward_test_helpers.h"
#include "ports/forward_service.h"
#include "ports/forward_store.h"
#include "ports/ports_page_state.h"
#include "session/accessible_controls.h"
#include "session/session_sshd_test.h"
#include "ssh/known_hosts.h"
#include "support/live_text_recorder.h"
#include "support/qt_printers.h"
#include "widgets/ports/forward_rule_dialog.h"
#include "widgets/ports/ports_page.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFileInfo>
#include <QPointer>

#include <gtest/gtest.h>

namespace corvane::test {
namespace {

// Drives the Ports page and its rule editor through the accessibility tree, as a screen reader
// would, against a live sshd and a local echo server. The fixture stores a host profile, writes
// the sshd key into the known-hosts file, opens the page and catches each editor the page opens
// through a hook. That hook records every all-interfaces question and answers it with a flag the
// test can flip. The two helpers set a spin box value or replace an edit's text by accessible
// name; if the control or its interface is missing, they record a fatal failure and return early.
// Saves, clicks and status changes arrive asynchronously, so the tests wait on store contents,
// service status and shown labels rather than checking at once.
void setPort(QWidget* window, const QString& name, int value) {
    QAccessibleInterface* box = accessibleIn(window, name, QAccessible::SpinBox);
    ASSERT_NE(box, nullptr) << name.toStdString();
    ASSERT_NE(box->valueInterface(), nullptr);
    box->valueInterface()->setCurrentValue(value);
}

void replaceText(QWidget* window, const QString& name, const QString& text) {
    QAccessibleInterface* field = accessibleIn(window, name, QAccessible::EditableText);
    ASSERT_NE(field, nullptr) << name.toStdString();
    QAccessibleEditableTextInterface* editable = field->editableTextInterface();
    ASSERT_NE(editable, nullptr);
    // The range runs from 0 to the current character count, so text already in the field is
    // overwritten rather than added to.
    editable->replaceText(0, field->textInterface()->characterCount(), text);
}

class PortsPageTest : public SessionSshdTest {
protected:
    // The rule store is loaded and the host saved before the page is built, and the host profile
    // is kept so tests can compare a rule's hostId with it.
    void SetUp() override {
        SessionSshdTest::SetUp();
        await(rules.load());
        host = keyHost();
        await(store.upsertHost(*host, std::nullopt, std::nullopt, false, false));
        // Known from an earlier visit: no host key question.
        QDir().mkpath(QFileInfo(corvaneKnownHostsPath()).absolutePath());
        QFile known(corvaneKnownHostsPath());
        ASSERT_TRUE(known.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Truncate drops entries left by earlier runs, leaving only this sshd's own line.
        known.write((sshd.knownHostsLine() + "\n").toUtf8());
        known.close();
        // The echo server listens on loopback on a port the system picks; rules forward to it
        // through serverPort().
        ASSERT_TRUE(echo.listen(QHostAddress::LocalHost));
        page = std::make_unique<PortsPage>(rules, service, store);
        // The hook runs for each editor the page opens. Because editor is a QPointer, it turns
        // null once the dialog is destroyed, which lets the tests wait for a fresh editor.
        page->setEditorHook([this](ForwardRuleDialog* dialog) {
            editor = dialog;
            // answerAllInterfaces starts false, so the first save to every interface is declined
            // and the editor stays open.
            dialog->setAllInterfacesConfirmation([this](QWidget*, const QString& text) {
                questions << text;
                return answerAllInterfaces;
            });
        });
        // Each delete is confirmed without a dialog.
        page->setDeleteConfirmation([](QWidget*, const QString&) { return true; });
        page->resize(800, 600);
        page->show();
    }
    // The page goes first, then every forward is stopped, and the test fails if connections are
    // still open when the wait runs out.
    void TearDown() override {
        page.reset();
        service.stopAll();
        EXPECT_TRUE(waitUntilConnectionsEnded());
    }
    // Fills a new rule to the echo server in the open editor.
    void fillEchoRule(const QString& label, int port) {
        ASSERT_TRUE(editor);
        replaceText(editor, QStringLiteral("Label"), label);
        setPort(editor, QStringLiteral("Port"), port);
        replaceText(editor, QStringLiteral("Destination host"), QStringLiteral("127.0.0.1"));
        setPort(editor, QStringLiteral("Destination port"), echo.serverPort());
    }

    ForwardStore rules{scratch.filePath("corvane/forwards.json")};
    // The service holds rules by reference, so rules must be declared before it, as it is here.
    ForwardService service{rules, store};
    std::unique_ptr<PortsPage> page;
    std::optional<HostProfile> host;
    EchoServer echo;
    QPointer<ForwardRuleDialog> editor;
    QStringList questions;
    bool answerAllInterfaces = false;
};

TEST_F(PortsPageTest, TheEmptyPageExplainsForwarding) {
    EXPECT_NE(accessibleIn(page.get(), PortsPageState::emptyTitle()), nullptr);
    EXPECT_TRUE(shownLabels(page.get()).contains(PortsPageState::emptyText()));
    // Every button on the empty page, visible or not, must carry a non-empty accessible name.
    for (QWidget* control : page->findChildren<QAbstractButton*>())
        EXPECT_FALSE(control->accessibleName().isEmpty());
}

TEST_F(PortsPageTest, ARuleIsAddedStartedStoppedAndDeleted) {
    pressButton(page.get(), QStringLiteral("Add rule"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor.isNull(); }, kSessionWaitMs)); // a click is animated
    // Every control a user reaches carries a name (a spin box's own line edit is the box).
    for (QWidget* control : editor->findChildren<QWidget*>()) {
        // Controls with Qt::NoFocus, or hidden inside the editor, are skipped because a keyboard
        // user cannot reach them.
        const bool reachable = control->focusPolicy() != Qt::NoFocus && control->isVisibleTo(editor);
        if (reachable && !control->parentWidget()->inherits("QAbstractSpinBox")) {
            EXPECT_FALSE(control->accessibleName().isEmpty()) << control->metaObject()->className();
        }
    }
    // The bind port comes from freeLocalPort, so the later Start does not run into a port that is
    // already taken.
    const int port = freeLocalPort();
    fillEchoRule(QStringLiteral("Echo"), port);
    pressButton(editor, QStringLiteral("Save"));
    EXPECT_TRUE(questions.isEmpty()); // 127.0.0.1 asks nothing
    ASSERT_TRUE(QTest::qWaitFor([&] { return rules.rules().size() == 1; }, kSessionWaitMs));
    const ForwardRule saved = rules.rules().first();
    EXPECT_EQ(saved.label, QStringLiteral("Echo"));
    EXPECT_EQ(saved.hostId, host->id());
    EXPECT_EQ(saved.bindAddress, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(saved.bindPort, port);
    EXPECT_EQ(saved.destinationPort, echo.serverPort());
    // Once one rule exists, the empty-state title is no longer in the tree.
    EXPECT_EQ(accessibleIn(page.get(), PortsPageState::emptyTitle()), nullptr);

    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return accessibleIn(page.get(), QStringLiteral("Start Echo"), QAccessible::Button) != nullptr;
        },
        kSessionWaitMs));
    // The recorder is created before Start is pressed, so the announcement of the new state is
    // captured.
    LiveTextRecorder events;
    pressButton(page.get(), QStringLiteral("Start Echo"));
    // The wait needs both the button changing to Stop and the service reporting listening; on
    // timeout, the service's error text is printed.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return accessibleIn(page.get(), QStringLiteral("Stop Echo"), QAccessible::Button) != nullptr &&
                   service.status(saved.id).state == ForwardState::listening;
        },
        kSessionWaitMs))
        << service.status(saved.id).error.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return shownLabels(page.get()).contains(QStringLiteral("Listening")); },
                                kSessionWaitMs));
    // A screen reader hears the state itself, described as the rule's state, and the
    // change is announced.
    QAccessibleInterface* state =
        accessibleIn(page.get(), QStringLiteral("Listening"), QAccessible::StaticText);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->text(QAccessible::Description), QStringLiteral("Echo state"));
    EXPECT_TRUE(events.announced().contains(QStringLiteral("Listening")))
        << events.announced().join('|').toStdString();
    // Trace: the client writes 5 bytes, the echo server returns them through the forward, and the
    // traffic line reads 1 open connection with 5 B each way.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(port));
    client.write("hello");
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.bytesAvailable() >= 5; }, kSessionWaitMs));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return shownLabels(page.get()).contains(QStringLiteral("1 open · 5 B sent · 5 B received")); },
        kSessionWaitMs))
        << shownLabels(page.get()).join('|').toStdString();
    QAccessibleInterface* traffic =
        accessibleIn(page.get(), QStringLiteral("1 open · 5 B sent · 5 B received"), QAccessible::StaticText);
    ASSERT_NE(traffic, nullptr);
    EXPECT_EQ(traffic->text(QAccessible::Description), QStringLiteral("Echo traffic"));

    // Stopping the rule closes the forwarded connection too, which the client sees as
    // UnconnectedState.
    pressButton(page.get(), QStringLiteral("Stop Echo"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return service.status(saved.id).state == ForwardState::stopped; },
                                kSessionWaitMs));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return client.state() == QAbstractSocket::UnconnectedState; }, kSessionWaitMs));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return accessibleIn(page.get(), QStringLiteral("Start Echo"), QAccessible::Button) != nullptr;
        },
        kSessionWaitMs));

    // The delete confirmation always answers true, so the rule leaves the store and the empty
    // state comes back.
    pressButton(page.get(), QStringLiteral("Delete Echo"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return rules.rules().isEmpty(); }, kSessionWaitMs));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return accessibleIn(page.get(), PortsPageState::emptyTitle()) != nullptr; }, kSessionWaitMs));
}

TEST_F(PortsPageTest, TheEditorNamesProblemsAndAsksBeforeEveryInterface) {
    pressButton(page.get(), QStringLiteral("Add rule"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor.isNull(); }, kSessionWaitMs));
    // Nothing filled in: the port is asked for first.
    pressButton(editor, QStringLiteral("Save"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !editor->problemText().isEmpty(); }, kSessionWaitMs));
    EXPECT_EQ(editor->problemText(), QStringLiteral("The port must be between 1 and 65535."));
    fillEchoRule(QStringLiteral("Shared"), freeLocalPort());
    replaceText(editor, QStringLiteral("Bind address"), QStringLiteral("0.0.0.0"));
    pressButton(editor, QStringLiteral("Save"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return questions.size() == 1; }, kSessionWaitMs));
    EXPECT_TRUE(questions[0].contains(QStringLiteral("every interface (0.0.0.0)")));
    EXPECT_TRUE(editor->isVisible()); // declined: still editing
    EXPECT_TRUE(rules.rules().isEmpty());
    // The next save asks again, which brings the question count to two, and this time it is
    // accepted.
    answerAllInterfaces = true;
    pressButton(editor, QStringLiteral("Save"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rules.rules().size() == 1; }, kSessionWaitMs));
    EXPECT_EQ(rules.rules().first().bindAddress, QStringLiteral("0.0.0.0"));

    // Edited: the same rule changes in place.
    editor.clear();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return accessibleIn(page.get(), QStringLiteral("Edit Shared"), QAccessible::Button) != nullptr;
        },
        kSessionWaitMs));
    pressButton(page.get(), QStringLiteral("Edit Shared"));
    // editor was cleared above, so this waits for the editor opened by Edit Shared and not the one
    // used for the add.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor.isNull(); }, kSessionWaitMs));
    replaceText(editor, QStringLiteral("Bind address"), QStringLiteral("127.0.0.1"));
    replaceText(editor, QStringLiteral("Label"), QStringLiteral("Private"));
    pressButton(editor, QStringLiteral("Save"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rules.rules().first().label == QStringLiteral("Private"); },
                                kSessionWaitMs));
    // Still one rule: the edit replaced it rather than adding a second one.
    EXPECT_EQ(rules.rules().size(), 1);
    EXPECT_EQ(rules.rules().first().bindAddress, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(questions.size(), 2); // asked on each save to every interface, not for 127.0.0.1
}

TEST_F(PortsPageTest, AFailedRuleShowsTheReason) {
    // This server holds a loopback port, so a rule bound to that port cannot listen.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
    // The rule goes straight into the store, skipping the editor; the page must show it with a
    // Start button.
    ForwardRule rule = ForwardRule::create();
    rule.label = QStringLiteral("Busy");
    rule.hostId = host->id();
    rule.kind = ForwardKind::dynamic;
    rule.bindPort = taken.serverPort();
    await(rules.upsert(rule));
    pressButton(page.get(), QStringLiteral("Start Busy"));
    const QString expected =
        QStringLiteral("Failed: Port %1 is already in use on this machine.").arg(taken.serverPort());
    EXPECT_TRUE(QTest::qWaitFor([&] { return shownLabels(page.get()).contains(expected); }, kSessionWaitMs))
        << shownLabels(page.get()).join('|').toStdString();
    EXPECT_NE(accessibleIn(page.get(), expected, QAccessible::StaticText), nullptr);
    // After the failure, the row offers Start again.
    EXPECT_NE(accessibleIn(page.get(), QStringLiteral("Start Busy"), QAccessible::Button), nullptr);
}

// A server's refusal and a SOCKS client's destination reach the page's texts: they show as
// one plain line, without the control and format characters that could redraw or ring.
TEST_F(PortsPageTest, OutsideTextIsShownAsOnePlainLine) {
    ForwardRule rule = ForwardRule::create();
    rule.label = QStringLiteral("Proxy");
    rule.hostId = host->id();
    rule.kind = ForwardKind::dynamic;
    // The rule is never started. The failed status is handed to previewStatus and read back
    // through status(), so the texts come only from the strings below.
    rule.bindPort = 1080;
    await(rules.upsert(rule));
    ForwardService::RuleStatus status;
    status.state = ForwardState::failed;
    status.error =
        QStringLiteral("The server refused the forwarding: \x1b[2J\x1b]0;owned\x07no\r\nway\u202e!");
    status.stats.failedConnections = 1;
    status.stats.lastConnectionError = QStringLiteral("Cannot reach a\x1b[31mb\n.example:80: \x07refused");
    service.previewStatus(rule.id, status);

    // Trace of the state text: each run of control or format characters becomes one space, and a
    // run next to an existing space merges into it. So the bell before "no" and the CR LF before
    // "way" each leave a single space, and the character before "!" leaves one space.
    const PortsPageRow row = PortsPageState::row(rule, service.status(rule.id), {*host});
    EXPECT_EQ(row.stateText,
              QStringLiteral("Failed: The server refused the forwarding: [2J ]0;owned no way !"));
    // With no connections made, the counts are 0 open and 0 B each way. The one failed connection
    // adds "1 failed", with the cleaned last error in parentheses.
    EXPECT_EQ(row.trafficText, QStringLiteral("0 open \u00b7 0 B sent \u00b7 0 B received \u00b7 1 failed "
                                              "(Cannot reach a [31mb .example:80: refused)"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return shownLabels(page.get()).contains(row.stateText); }, kSessionWaitMs))
        << shownLabels(page.get()).join('|').toStdString();
    EXPECT_TRUE(shownLabels(page.get()).contains(row.trafficText));
    // No label on the page may keep a character of the Other_Control or Other_Format category.
    for (const QString& text : shownLabels(page.get())) {
        for (const QChar c : text)
            EXPECT_FALSE(c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
                << text.toStdString();
    }
}

} // namespace
} // namespace corvane::test
