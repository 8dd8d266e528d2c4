// The host editor side sheet driven through its widgets on the offscreen platform, with
// the real Secret Service (tests/support/with-secret-service) and a real hosts file.
#include "keys/key_store.h"
#include "platform/keychain_secure_store.h"
#include "refusing_secure_store.h"
#include "services/host_store.h"
#include "session/accessible_controls.h"
#include "support/async_wait.h"
#include "support/scripted_file_dialogs.h"
#include "widgets/common/notice_bar.h"
#include "widgets/hosts/host_editor_sheet.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace corvane;
using corvane::test::await;
using corvane::test::RefusingSecureStore;
using corvane::test::ScriptedFileDialogs;
using corvane::test::waitFor;

namespace {

// The first control of type T under `root` whose accessible name is `name`.
template <typename T> T* named(QWidget* root, const QString& name) {
    // Walks every descendant of `root` of type T, not only direct children, and returns the first
    // one whose accessible name matches exactly. It returns nullptr when none matches, so a
    // misnamed control shows up either as a failed ASSERT_NE in the caller or as a null
    // dereference where the result is used directly.
    for (T* widget : root->findChildren<T*>())
        if (widget->accessibleName() == name)
            return widget;
    return nullptr;
}

// A missing or unreadable file reads as an empty array rather than failing the test. Callers
// compare the whole byte content before and after an action.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT_NE inside a void helper only returns from this helper, so the calling test keeps running
// after a null field. Focus goes to the field first so it receives the keys as the focus widget,
// the way a user typing into it would.
void typeInto(QWidget* field, const QString& text) {
    ASSERT_NE(field, nullptr);
    field->setFocus();
    QTest::keyClicks(field, text);
}

// Each test gets a fresh temporary directory, a host store kept in a hosts file inside it, secrets
// kept through the keychain store, and a shown 1000×700 window with a notice bar that the sheet
// reports into.
class HostEditorSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The keychain store reaches the Secret Service over the session bus. Without that
        // variable the test stops here with a hint, and gtest skips the test body after a fatal
        // failure in SetUp.
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            << "run through tests/support/with-secret-service (scripts/test does)";
        ASSERT_TRUE(m_dir.isValid());
        // The store is loaded before any sheet opens. A fresh temporary directory holds no hosts
        // file yet, so the store starts with no hosts.
        await(m_store.load());
        m_window = std::make_unique<QWidget>();
        // Several expected geometries depend on this size. With a 1000-wide window the sheet is
        // 420 wide, so the open panel sits at x = 1000 − 420 = 580.
        m_window->resize(1000, 700);
        // The window parents the notice bar, and the window's unique_ptr deletes both. That is why
        // a raw pointer is enough here.
        m_bar = new NoticeBar(m_window.get());
        m_window->show();
        // Even on the offscreen platform, geometry, visibility and focus checks need the window to
        // be exposed first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Creates the sheet over the window. Without animation, one pass of the event loop lets it lay
    // out before the test inspects it. The sheet's own open() is a separate call that returns the
    // future the tests wait on until the sheet has closed.
    HostEditorSheet* open(std::optional<HostProfile> existing = std::nullopt, bool animated = false) {
        auto* sheet = openHostEditor(m_window.get(), m_store, std::move(existing), m_dialogs, animated);
        if (!animated)
            QCoreApplication::processEvents();
        return sheet;
    }

    // Stores one host through the real store, along with the secret "stored-secret". The hosts
    // file and the secret therefore exist before the sheet is opened on that host. A private key
    // path is filled in only for the privateKey kind.
    HostProfile storedHost(AuthKind kind) {
        HostProfileFields fields;
        fields.name = "db";
        fields.host = "db.internal";
        fields.port = 2222;
        fields.username = "postgres";
        fields.authKind = kind;
        if (kind == AuthKind::privateKey)
            fields.privateKeyPath = "/keys/db_ed25519";
        fields.parentGroup = "Data";
        fields.tags = {"db", "prod"};
        fields.environment = {{"PGDATA", "/srv/pg"}};
        const HostProfile host = HostProfile::create(fields);
        await(m_store.upsertHost(host, QString("stored-secret"), std::nullopt, false, false));
        return host;
    }

    // The hosts file lives in a "corvane" folder inside the temporary directory. Tests that need a
    // second store use a different folder so the two do not collide.
    QString filePath() const { return m_dir.filePath("corvane/hosts.json"); }

    // Declaration order matters here. m_dir and m_secrets are built before m_store, whose
    // initializer calls filePath() on m_dir and binds m_secrets.
    QTemporaryDir m_dir;
    KeychainSecureStore m_secrets;
    HostStore m_store{m_secrets, filePath()};
    ScriptedFileDialogs m_dialogs;
    std::unique_ptr<QWidget> m_window;
    NoticeBar* m_bar = nullptr;
};

} // namespace

// The cases fit 42% of the window width, kept within 380..480. For example, 1000 → 420 and 1100 →
// 462. 500 gives 210, which is raised to 380, and 2000 gives 840, which is cut to 480. 905 and
// 1143 sit just inside either bound, at 380.1 and 480.06.
TEST(HostEditorSheetWidth, IsAShareOfTheWindowWithinBounds) {
    const QList<QPair<int, int>> cases{{500, 380},  {800, 380},  {905, 380}, {1000, 420},
                                       {1100, 462}, {1143, 480}, {2000, 480}};
    for (const auto& [window, sheet] : cases)
        EXPECT_EQ(HostEditorSheet::sheetWidth(window), sheet) << "window " << window;
}

// Fills every kind of field the way a user would, then checks how each typed value is normalised
// when it is saved: trimmed, split, parsed or kept verbatim.
TEST_F(HostEditorSheetTest, ConnectSavesTheTypedHostAndClosesTheSheet) {
    QPointer<HostEditorSheet> sheet = open(std::nullopt, true);
    QFuture<void> closed = sheet->open();
    // With animation on, the panel is only in its final place once slide reaches 1.0. That is why
    // the geometry checks wait for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->slide() == 1.0; }));
    // The sheet covers the whole window as a dimming layer, and the panel holds the form. The
    // panel takes the right 420 pixels, from x = 580 to 1000, at full height.
    EXPECT_EQ(sheet->geometry(), m_window->rect());
    EXPECT_EQ(sheet->panel()->geometry(), QRect(580, 0, 420, 700));

    // A click on the dimmed window changes nothing.
    QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(40, 300));
    // Clicking outside the panel neither starts closing nor completes the future, so typed work
    // cannot be lost by a stray click.
    EXPECT_FALSE(sheet->isClosing());
    EXPECT_FALSE(closed.isFinished());

    QWidget* panel = sheet->panel();
    typeInto(named<QLineEdit>(panel, "Label"), "Staging");
    // The surrounding spaces are expected to be trimmed on save (see the host() check below). The
    // password, by contrast, keeps its spaces.
    typeInto(named<QLineEdit>(panel, "Address"), " staging.example.org ");
    typeInto(named<QLineEdit>(panel, "Parent group"), "Web");
    // The empty entry between the two commas is expected to be dropped, which leaves the tags
    // "web" and "eu".
    typeInto(named<QLineEdit>(panel, "Tags"), "web, , eu");
    QLineEdit* port = named<QLineEdit>(panel, "SSH on port");
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->text(), "22");
    port->setFocus();
    // The port field starts at "22". Selecting all first makes the typed "2201" replace it;
    // otherwise the field would hold "222201".
    port->selectAll();
    QTest::keyClicks(port, "2201");
    typeInto(named<QLineEdit>(panel, "Username"), "ops");
    typeInto(sheet->passwordField(), " pw 1");
    // The password field echoes one bullet (U+2022) per character, so five typed characters show
    // as five bullets.
    EXPECT_EQ(sheet->passwordField()->displayText(), QString(5, QChar(0x2022)));

    // The backspace dropdown by keyboard, the agent forwarding switch by mouse.
    QComboBox* backspace = named<QComboBox>(panel, "Backspace key");
    ASSERT_NE(backspace, nullptr);
    EXPECT_EQ(backspace->currentText(), "Default");
    backspace->setFocus();
    // One step down from "Default" selects "ASCII Delete (127)", which is saved as the mode
    // "asciiDelete".
    QTest::keyClick(backspace, Qt::Key_Down);
    EXPECT_EQ(backspace->currentText(), "ASCII Delete (127)");
    QAbstractButton* agent = named<QAbstractButton>(panel, "Agent forwarding");
    ASSERT_NE(agent, nullptr);
    QTest::mouseClick(agent, Qt::LeftButton);
    EXPECT_TRUE(agent->isChecked());

    QPlainTextEdit* env = sheet->environmentField();
    env->setFocus();
    QTest::keyClicks(env, "LANG=C.UTF-8");
    QTest::keyClick(env, Qt::Key_Return);
    // "junk" has no '=' and is expected to be ignored, so only LANG=C.UTF-8 reaches the saved
    // environment.
    QTest::keyClicks(env, "junk");

    QPushButton* connect = named<QPushButton>(panel, "Connect");
    // For a new host the save button is labelled "Connect". For an existing host it reads "Save".
    ASSERT_EQ(connect, sheet->saveButton());
    QTest::mouseClick(connect, Qt::LeftButton);
    QTest::mouseClick(connect, Qt::LeftButton); // a second press while saving is ignored
    // The future completes first. The sheet is then deleted, and the QPointer turns null once that
    // deletion has run.
    ASSERT_TRUE(waitFor(closed));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }));

    // Exactly one host is expected, which also proves the second Connect press did not save a
    // duplicate.
    ASSERT_EQ(m_store.hosts().size(), 1);
    const HostProfile host = m_store.hosts()[0];
    EXPECT_EQ(host.name(), "Staging");
    EXPECT_EQ(host.host(), "staging.example.org");
    EXPECT_EQ(host.port(), 2201);
    EXPECT_EQ(host.username(), "ops");
    EXPECT_EQ(host.authKind(), AuthKind::password);
    EXPECT_EQ(host.parentGroup(), std::optional<QString>("Web"));
    EXPECT_EQ(host.tags(), QStringList({"web", "eu"}));
    EXPECT_EQ(host.backspaceMode(), "asciiDelete");
    EXPECT_TRUE(host.agentForwarding());
    EXPECT_EQ(host.environment(), EnvironmentVars({{"LANG", "C.UTF-8"}}));
    // The password is not part of the profile. It is read back from the secure store by host id,
    // and its spaces are kept exactly as typed.
    EXPECT_EQ(await(m_store.readPassword(host.id())), std::optional<QString>(" pw 1"));
}

// Gathers every visible text, accessible name, tooltip, placeholder and combo item in the panel.
// Each expected string only has to appear somewhere among them, so extra texts do not fail the
// test.
TEST_F(HostEditorSheetTest, NewHostShowsEveryControlWithItsTextAndName) {
    HostEditorSheet* sheet = open();
    QWidget* panel = sheet->panel();

    QSet<QString> shown;
    for (QLabel* label : panel->findChildren<QLabel*>())
        shown << label->text();
    for (QAbstractButton* button : panel->findChildren<QAbstractButton*>())
        shown << button->text() << button->accessibleName() << button->toolTip();
    for (QLineEdit* field : panel->findChildren<QLineEdit*>())
        shown << field->placeholderText();
    for (QComboBox* box : panel->findChildren<QComboBox*>())
        for (int i = 0; i < box->count(); ++i)
            shown << box->itemText(i);
    // The environment editor is a QPlainTextEdit, so the QLineEdit loop above does not cover its
    // placeholder.
    shown << sheet->environmentField()->placeholderText();

    const QStringList expected{"New Host",
                               "Close",
                               "Vault",
                               "Personal vault",
                               "GENERAL",
                               "Label",
                               "Address",
                               "IP or hostname",
                               "Parent group",
                               "Tags",
                               "prod, web, …",
                               "Backspace key",
                               "Default",
                               "ASCII Delete (127)",
                               "Share this host",
                               "SSH & CREDENTIALS",
                               "SSH on port",
                               "Credentials",
                               "Username",
                               "Password",
                               "SSH key",
                               "+ Choose private key file",
                               "Key passphrase (if any)",
                               "Use SSH agent and default keys",
                               "Also try the agent's keys and ~/.ssh/id_* files",
                               "ADVANCED",
                               "Agent forwarding",
                               "Forward SSH agent to the server (key auth only)",
                               "Startup command",
                               "Run once after the shell starts",
                               "Host chaining / jump host",
                               "Comma-separated hops: user@host:port or a saved host's name",
                               "Proxy command",
                               "Run through /bin/sh; %h host, %p port, %r user",
                               "Environment variables",
                               "KEY=value\nANOTHER=value",
                               "UTF-8 locale",
                               "Set LANG/LC_ALL to UTF-8 when unset",
                               "Mosh",
                               "Not supported — SSH is always used",
                               "Connect",
                               "Show password"};
    for (const QString& text : expected)
        EXPECT_TRUE(shown.contains(text)) << "missing: " << text.toStdString();

    // Every control carries an accessible name.
    QList<QWidget*> controls;
    for (auto* w : panel->findChildren<QAbstractButton*>())
        controls << w;
    for (auto* w : panel->findChildren<QLineEdit*>())
        controls << w;
    for (auto* w : panel->findChildren<QComboBox*>())
        controls << w;
    for (auto* w : panel->findChildren<QPlainTextEdit*>())
        controls << w;
    // At least 20 controls are required, so a panel missing most of its form fails here instead of
    // passing an empty loop.
    EXPECT_GE(controls.size(), 20);
    for (QWidget* control : controls)
        EXPECT_FALSE(control->accessibleName().isEmpty()) << control->metaObject()->className();

    // Switch defaults of a new host.
    EXPECT_FALSE(named<QAbstractButton>(panel, "Agent forwarding")->isChecked());
    EXPECT_TRUE(named<QAbstractButton>(panel, "Use SSH agent and default keys")->isChecked());
    EXPECT_TRUE(named<QAbstractButton>(panel, "UTF-8 locale")->isChecked());
    EXPECT_FALSE(named<QAbstractButton>(panel, "Mosh")->isChecked());
    EXPECT_EQ(named<QComboBox>(panel, "Vault")->currentText(), "Personal vault");
}

// Switching between the Password and SSH key segments only changes which controls are visible.
// Anything typed in the hidden segment is kept.
TEST_F(HostEditorSheetTest, CredentialControlsFollowTheSegmentAndKeepTypedText) {
    HostEditorSheet* sheet = open();
    QWidget* panel = sheet->panel();
    typeInto(sheet->passwordField(), "typed");
    EXPECT_TRUE(sheet->passwordField()->isVisible());
    EXPECT_FALSE(sheet->keyButton()->isVisible());

    // The eye shows and hides the password.
    QToolButton* eye = sheet->eyeButton();
    // The eye button's tooltip and accessible name both follow its state. The echo mode switches
    // between Password and Normal.
    EXPECT_EQ(eye->toolTip(), "Show password");
    EXPECT_EQ(sheet->passwordField()->echoMode(), QLineEdit::Password);
    QTest::mouseClick(eye, Qt::LeftButton);
    EXPECT_EQ(sheet->passwordField()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(eye->toolTip(), "Hide password");
    EXPECT_EQ(eye->accessibleName(), "Hide password");
    EXPECT_EQ(sheet->passwordField()->displayText(), "typed");

    // The credential segments are push buttons found by their names "Password" and "SSH key".
    QTest::mouseClick(named<QPushButton>(panel, "SSH key"), Qt::LeftButton);
    EXPECT_FALSE(sheet->passwordField()->isVisible());
    ASSERT_TRUE(sheet->keyButton()->isVisible());
    EXPECT_EQ(sheet->keyButton()->accessibleName(), "+ Choose private key file");
    EXPECT_EQ(sheet->keyPassphraseField()->accessibleName(), "Key passphrase (if any)");
    EXPECT_EQ(sheet->keyPassphraseField()->echoMode(), QLineEdit::Password);

    const QString path = "/home/someone/with/a/rather/long/folder/path/for/keys/id_ed25519";
    // The scripted dialogs answer the next file request with this path. The path is long enough
    // that the key button has to shorten it.
    m_dialogs.answerNext(path);
    QTest::mouseClick(sheet->keyButton(), Qt::LeftButton);
    // The chosen path lands after the click has returned, hence the wait. The full path stays in
    // the accessible name and tooltip, while the visible text is elided.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->keyButton()->accessibleName() == path; }));
    // Only one dialog has been asked for so far, and its title is recorded.
    EXPECT_EQ(m_dialogs.titles(), QStringList{"Select private key"});
    EXPECT_EQ(sheet->keyButton()->toolTip(), path);
    // Shortened with an ellipsis to fit the sheet.
    EXPECT_TRUE(sheet->keyButton()->text().contains(QChar(0x2026)))
        << sheet->keyButton()->text().toStdString();

    // A cancelled dialog keeps the chosen file.
    m_dialogs.answerNext(std::nullopt);
    QTest::mouseClick(sheet->keyButton(), Qt::LeftButton);
    // This waits until the second dialog has been asked. One more event pass then lets any
    // handling of the empty answer run before the path is checked as unchanged.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_dialogs.titles().size() == 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(sheet->keyButton()->accessibleName(), path);

    QTest::mouseClick(named<QPushButton>(panel, "Password"), Qt::LeftButton);
    EXPECT_TRUE(sheet->passwordField()->isVisible());
    // The password typed before switching to the key segment is still in the field.
    EXPECT_EQ(sheet->passwordField()->text(), "typed");
}

// The accessible interface of `widget`, as an assistive tool finds it.
QAccessibleInterface* accessibleOf(QWidget* widget) {
    // A null widget gives a null interface, so a control that isn't found fails the callers'
    // ASSERT_NE instead of crashing.
    return widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
}

// Drives the whole form only through accessibility interfaces: editable text, radio and toggle
// actions, and press actions. It then checks that the result is saved exactly like mouse and
// keyboard input.
TEST_F(HostEditorSheetTest, AssistiveToolsFillTheFormSwitchTheCredentialsAndConnect) {
    QPointer<HostEditorSheet> sheet = open();
    QFuture<void> closed = sheet->open();
    QWidget* panel = sheet->panel();

    // Text set the ways an assistive tool sets it: it counts as typed text.
    enum class Via { insert, replace, value };
    // One row per field: the field's accessible name, the text to set, and which of the three
    // assistive paths sets it.
    const struct {
        const char* field;
        const char* text;
        Via how;
    } fields[] = {
        {"Label", "Staging", Via::insert},
        {"Address", "staging.example.org", Via::replace},
        {"Username", "ops", Via::value},
    };
    for (const auto& f : fields) {
        QAccessibleInterface* field = accessibleOf(named<QLineEdit>(panel, f.field));
        ASSERT_NE(field, nullptr) << f.field;
        ASSERT_NE(field->editableTextInterface(), nullptr) << f.field;
        if (f.how == Via::insert)
            field->editableTextInterface()->insertText(0, f.text);
        else if (f.how == Via::replace)
            field->editableTextInterface()->replaceText(0, 0, f.text);
        else
            field->setText(QAccessible::Value, f.text);
        EXPECT_EQ(named<QLineEdit>(panel, f.field)->text(), f.text);
    }

    // The credential kinds are radio buttons that switch through their action.
    QAccessibleInterface* password = accessibleOf(named<QPushButton>(panel, "Password"));
    QAccessibleInterface* key = accessibleOf(named<QPushButton>(panel, "SSH key"));
    ASSERT_NE(password, nullptr);
    ASSERT_NE(key, nullptr);
    // Both segment buttons must present themselves as radio buttons that offer the toggle action.
    for (QAccessibleInterface* kind : {password, key}) {
        EXPECT_EQ(kind->role(), QAccessible::RadioButton);
        ASSERT_NE(kind->actionInterface(), nullptr);
        EXPECT_TRUE(
            kind->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    }
    EXPECT_TRUE(password->state().checked);
    // Toggling the key segment checks it and unchecks Password, so the two behave as one exclusive
    // group. It also swaps which credential controls are visible.
    key->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(key->state().checked);
    EXPECT_FALSE(password->state().checked);
    EXPECT_TRUE(sheet->keyButton()->isVisible());
    EXPECT_FALSE(sheet->passwordField()->isVisible());
    password->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(password->state().checked);
    EXPECT_TRUE(sheet->passwordField()->isVisible());
    accessibleOf(sheet->passwordField())->editableTextInterface()->insertText(0, "pw 2");

    // The agent switch: a toggle for assistive tools, on for a new host.
    QAccessibleInterface* agentKeys =
        accessibleOf(named<QAbstractButton>(panel, "Use SSH agent and default keys"));
    ASSERT_NE(agentKeys, nullptr);
    ASSERT_NE(agentKeys->actionInterface(), nullptr);
    EXPECT_TRUE(agentKeys->state().checked);
    // This switch is on by default for a new host, so one toggle turns it off. The saved host is
    // expected to keep useAgentAndDefaultKeys false.
    agentKeys->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_FALSE(agentKeys->state().checked);
    // The other switches flip through the same action (off, on, off by default).
    for (const char* name : {"Agent forwarding", "UTF-8 locale", "Mosh"}) {
        QAbstractButton* flip = named<QAbstractButton>(panel, name);
        ASSERT_NE(flip, nullptr) << name;
        corvane::test::toggleAccessibly(flip);
    }
    EXPECT_TRUE(sheet->body()->form().preferMosh); // only noted on saving: it is not stored

    QAccessibleInterface* connect = accessibleOf(sheet->saveButton());
    ASSERT_NE(connect, nullptr);
    // If the press is refused, the failure message prints the notice bar's text.
    connect->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(waitFor(closed)) << m_bar->currentText().toStdString();
    ASSERT_EQ(m_store.hosts().size(), 1);
    const HostProfile host = m_store.hosts()[0];
    EXPECT_EQ(host.name(), "Staging");
    EXPECT_EQ(host.host(), "staging.example.org");
    EXPECT_EQ(host.username(), "ops");
    EXPECT_EQ(host.authKind(), AuthKind::password);
    EXPECT_EQ(await(m_store.readPassword(host.id())), std::optional<QString>("pw 2"));
    EXPECT_FALSE(host.useAgentAndDefaultKeys());
    EXPECT_TRUE(host.agentForwarding());
    EXPECT_FALSE(host.preferUtf8Locale());

    // Opened again, the switch shows the stored value; switched back on, it saves that.
    QPointer<HostEditorSheet> again = open(host);
    QFuture<void> closedAgain = again->open();
    QAbstractButton* shown = named<QAbstractButton>(again->panel(), "Use SSH agent and default keys");
    ASSERT_NE(shown, nullptr);
    EXPECT_FALSE(shown->isChecked());
    accessibleOf(shown)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    accessibleOf(again->saveButton())->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(waitFor(closedAgain)) << m_bar->currentText().toStdString();
    ASSERT_EQ(m_store.hosts().size(), 1);
    EXPECT_TRUE(m_store.hosts()[0].useAgentAndDefaultKeys());
}

// At each window size, a fresh sheet is checked for two things. The scrolling form must end above
// the fixed footer, and every focusable control must scroll fully into view with clicks reaching
// it.
TEST_F(HostEditorSheetTest, FormScrollsAboveTheFooterAndReachesEveryControl) {
    for (const QSize size : {QSize(1280, 800), QSize(1000, 700), QSize(900, 520)}) {
        m_window->resize(size);
        const std::string window = std::to_string(size.width()) + "x" + std::to_string(size.height());
        QPointer<HostEditorSheet> sheet = open();
        QWidget* panel = sheet->panel();
        auto* footer = panel->findChild<QWidget*>("HostEditorFooter");
        auto* scroll = panel->findChild<QScrollArea*>();
        auto* segments = panel->findChild<QWidget*>("HostEditorSegments");
        ASSERT_NE(footer, nullptr);
        ASSERT_NE(scroll, nullptr);
        ASSERT_NE(segments, nullptr);
        // Maps a widget's top-left corner into panel coordinates and keeps its size, so rectangles
        // from different parents can be compared.
        auto inPanel = [&](QWidget* widget) {
            return QRect(widget->mapTo(panel, QPoint(0, 0)), widget->size());
        };
        const QRect footerRect = inPanel(footer);
        const QRect viewport = inPanel(scroll->viewport());
        // The scroll viewport must not reach under the footer, otherwise controls could be drawn
        // beneath it.
        EXPECT_FALSE(viewport.intersects(footerRect)) << window;

        // Where the segment shows, a click reaches the segment, not "Connect".
        const QRect shownSegment = inPanel(segments).intersected(viewport);
        // When the segment control is scrolled wholly out of the viewport, there is nothing to
        // hit-test.
        if (!shownSegment.isEmpty()) {
            QWidget* hit = panel->childAt(shownSegment.center());
            // childAt at the centre of the visible part must land on the segment control or one of
            // its children, not on an overlying footer.
            EXPECT_TRUE(hit && (hit == segments || segments->isAncestorOf(hit))) << window;
        }

        // Focused the way an assistive tool focuses it, every control scrolls fully into
        // view, clear of the footer, where a click reaches it.
        QList<QWidget*> controls;
        // Only visible, Tab-focusable, named controls count, so the controls of the hidden
        // credential segment are skipped. At least 15 must remain.
        for (QWidget* widget : scroll->widget()->findChildren<QWidget*>())
            if (widget->isVisible() && (widget->focusPolicy() & Qt::TabFocus) &&
                !widget->accessibleName().isEmpty())
                controls << widget;
        EXPECT_GE(controls.size(), 15) << window;
        for (QWidget* control : controls) {
            const std::string name = window + " " + control->accessibleName().toStdString();
            QAccessibleInterface* accessible = accessibleOf(control);
            // Assistive tools use the setFocus action where a control offers one. Controls without
            // it are focused directly, with a non-Tab reason.
            if (accessible->actionInterface() && accessible->actionInterface()->actionNames().contains(
                                                     QAccessibleActionInterface::setFocusAction()))
                accessible->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
            else
                control->setFocus(Qt::OtherFocusReason);
            ASSERT_TRUE(control->hasFocus()) << name;
            const QRect whole = inPanel(control);
            // Focusing must scroll the control so that its whole rectangle lies inside the
            // viewport, not just part of it.
            EXPECT_TRUE(viewport.contains(whole)) << name;
            EXPECT_FALSE(whole.intersects(footerRect)) << name;
            const QWidget* hit = panel->childAt(whole.center());
            EXPECT_TRUE(hit && (hit == control || control->isAncestorOf(hit))) << name;
        }
        // Each sheet is dismissed and deleted before the next size is tried, so only one sheet
        // covers the window at a time.
        sheet->dismiss();
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }));
    }
}

// Opening an existing host fills the form from the stored profile. Closing with the close button
// then discards edits, leaving both the host list and the hosts file byte for byte as they were.
TEST_F(HostEditorSheetTest, ExistingHostFillsTheFormAndCloseSavesNothing) {
    const HostProfile host = storedHost(AuthKind::password);
    // The file is read after storedHost has written it, so only writes caused by the sheet could
    // change it.
    const QByteArray fileBefore = readFile(filePath());
    QPointer<HostEditorSheet> sheet = open(host);
    QFuture<void> closed = sheet->open();
    QWidget* panel = sheet->panel();

    EXPECT_NE(named<QLabel>(panel, "Edit Host"), nullptr);
    EXPECT_EQ(sheet->saveButton()->text(), "Save");
    EXPECT_EQ(named<QLineEdit>(panel, "Label")->text(), "db");
    EXPECT_EQ(named<QLineEdit>(panel, "Address")->text(), "db.internal");
    EXPECT_EQ(named<QLineEdit>(panel, "SSH on port")->text(), "2222");
    EXPECT_EQ(named<QLineEdit>(panel, "Tags")->text(), "db, prod");
    EXPECT_EQ(sheet->environmentField()->toPlainText(), "PGDATA=/srv/pg");
    // For an existing host the password is not shown. The field starts empty, and its accessible
    // name says that blank keeps the stored password.
    EXPECT_EQ(sheet->passwordField()->accessibleName(), "Password (leave blank to keep)");
    EXPECT_TRUE(sheet->passwordField()->text().isEmpty());

    // This edit only makes the form differ from the stored host. It must not reach the store.
    typeInto(named<QLineEdit>(panel, "Label"), " changed");
    QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor(closed));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }));
    EXPECT_EQ(m_store.hosts(), QList<HostProfile>{host});
    EXPECT_EQ(readFile(filePath()), fileBefore);
}

// The host was stored with the secret "stored-secret". Saving it as a key host keeps the stored
// key path, stores the typed passphrase, and leaves no password behind for its id.
TEST_F(HostEditorSheetTest, SaveOnAKeyHostKeepsTheStoredPathAndClearsThePassword) {
    const HostProfile host = storedHost(AuthKind::privateKey);
    HostEditorSheet* sheet = open(host);
    EXPECT_EQ(sheet->keyButton()->accessibleName(), "/keys/db_ed25519");
    EXPECT_EQ(sheet->keyPassphraseField()->accessibleName(), "Key passphrase (leave blank to keep)");
    typeInto(sheet->keyPassphraseField(), "phrase");
    // The future is taken after typing. The test waits on it to know the save has finished and the
    // sheet has closed.
    QFuture<void> closed = sheet->open();
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor(closed));
    ASSERT_EQ(m_store.hosts().size(), 1);
    EXPECT_EQ(m_store.hosts()[0].privateKeyPath(), std::optional<QString>("/keys/db_ed25519"));
    EXPECT_EQ(await(m_store.readKeyPassphrase(host.id())), std::optional<QString>("phrase"));
    EXPECT_EQ(await(m_store.readPassword(host.id())), std::nullopt);
}

// With a key store passed in, the sheet offers the saved keys in a menu. Choosing one stores that
// key's private key path in the profile.
TEST_F(HostEditorSheetTest, TheSavedKeysAreOfferedByLabelAndTheProfileStoresTheChosenKeysPath) {
    KeyStore keys(m_secrets, m_dir.filePath("corvane/keys"), m_dir.filePath("ssh"));
    await(keys.load());
    const HostProfile host = storedHost(AuthKind::privateKey);
    // Without keys there is nothing to offer.
    HostEditorSheet* sheet = openHostEditor(m_window.get(), m_store, host, m_dialogs, false, &keys);
    QCoreApplication::processEvents();
    // No keys exist yet, so the saved-keys button stays hidden. It appears once keys are
    // generated, without reopening the sheet.
    EXPECT_FALSE(sheet->savedKeysButton()->isVisible());
    const KeyEntry laptop = await(keys.generate(KeyAlgorithm::ed25519, "Laptop", "me@laptop", std::nullopt));
    await(keys.generate(KeyAlgorithm::ed25519, "Build server", {}, std::nullopt));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->savedKeysButton()->isVisible(); }));
    EXPECT_EQ(sheet->savedKeysButton()->accessibleName(), "Choose a saved key");

    // The button's accessible action returns at once and the menu then opens under the
    // button, scrolled into view first; it lists the keys by label, and an assistive tool's
    // press on one chooses it and closes the menu.
    QMenu* menu = sheet->savedKeysMenu();
    ASSERT_NE(menu, nullptr);
    // At 300 pixels high, the key row falls below the visible part of the form. The scroll bar is
    // also reset to the top.
    m_window->resize(1000, 300); // the key row lies below the fold
    QScrollArea* scroll = sheet->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    scroll->verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    // The button counts as in view only when its whole rectangle, mapped into the viewport, lies
    // inside the viewport.
    const auto buttonInView = [&] {
        const QRect inViewport(sheet->savedKeysButton()->mapTo(scroll->viewport(), QPoint(0, 0)),
                               sheet->savedKeysButton()->size());
        return scroll->viewport()->rect().contains(inViewport);
    };
    ASSERT_FALSE(buttonInView());
    // Should the action wait for the menu, this closes it after a while and the check fails.
    bool closedByWatchdog = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // If doAction blocked in a nested event loop until the menu closed, this timer could still
    // fire inside that loop. It would record that the menu was visible and hide it, letting
    // doAction return, and the check below then fails.
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        closedByWatchdog = menu->isVisible();
        menu->hide();
    });
    watchdog.start(3000);
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(sheet->savedKeysButton());
    ASSERT_TRUE(button->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_FALSE(closedByWatchdog) << "the action waited for the menu to close";
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }));
    watchdog.stop();
    // Opening the menu must first scroll the form so that the button is fully visible.
    EXPECT_TRUE(buttonInView());
    const QPoint under = sheet->savedKeysButton()->mapToGlobal(QPoint(0, sheet->savedKeysButton()->height()));
    // Right under the button (sideways the screen's edge may move it).
    EXPECT_NEAR(menu->geometry().top(), under.y(), 2);
    QStringList labels;
    QAccessibleInterface* items = QAccessible::queryAccessibleInterface(menu);
    QAccessibleInterface* laptopItem = nullptr;
    // The menu's accessible children are its items. Their names are collected in menu order, which
    // is expected to match the order the keys were generated in.
    for (int i = 0; i < items->childCount(); ++i) {
        labels << items->child(i)->text(QAccessible::Name);
        if (labels.last() == "Laptop")
            laptopItem = items->child(i);
    }
    EXPECT_EQ(labels, QStringList({"Laptop", "Build server"}));
    ASSERT_NE(laptopItem, nullptr);
    laptopItem->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Pressing an item through accessibility both chooses the key and closes the menu before the
    // call returns.
    EXPECT_FALSE(menu->isVisible());
    m_window->resize(1000, 700);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return sheet->keyButton()->accessibleName() == laptop.privateKeyPath; }));

    QFuture<void> closed = sheet->open();
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor(closed));
    ASSERT_EQ(m_store.hosts().size(), 1);
    EXPECT_EQ(m_store.hosts()[0].privateKeyPath(), std::optional<QString>(laptop.privateKeyPath));
    // The hosts file holds the chosen key's path as text, the same way as a path picked through
    // the file dialog.
    EXPECT_TRUE(readFile(filePath()).contains(laptop.privateKeyPath.toUtf8())); // a key path, as before
}

// The names and descriptions an assistive tool reads in `iface` and below it.
QStringList accessibleTexts(QAccessibleInterface* iface) {
    // A null interface yields an empty list. Otherwise the node's name and description come first,
    // followed by those of all its descendants, depth first.
    QStringList texts;
    if (!iface)
        return texts;
    texts << iface->text(QAccessible::Name) << iface->text(QAccessible::Description);
    for (int i = 0; i < iface->childCount(); ++i)
        texts << accessibleTexts(iface->child(i));
    return texts;
}

TEST_F(HostEditorSheetTest, RefusedSaveShowsTheNoticeAndKeepsTheSheet) {
    HostEditorSheet* sheet = open();
    QPushButton* connect = sheet->saveButton();
    // The form is empty, so saving is refused at once. The notice text is checked right after the
    // click, with no wait.
    QTest::mouseClick(connect, Qt::LeftButton);
    EXPECT_EQ(m_bar->currentText(), "Address and username are required.");
    EXPECT_TRUE(m_bar->isVisible());
    // Assistive tools read the notice too.
    EXPECT_TRUE(accessibleTexts(accessibleOf(m_bar)).contains("Address and username are required."))
        << accessibleTexts(accessibleOf(m_bar)).join(" | ").toStdString();
    // A refused save neither closes the sheet nor adds a host.
    EXPECT_FALSE(sheet->isClosing());
    EXPECT_TRUE(m_store.hosts().isEmpty());
}

TEST_F(HostEditorSheetTest, ShareShowsItsNotice) {
    HostEditorSheet* sheet = open();
    QTest::mouseClick(named<QPushButton>(sheet->panel(), "Share this host"), Qt::LeftButton);
    // The share button only reports a notice and leaves the sheet open.
    EXPECT_EQ(m_bar->currentText(), "Host sharing is not available in this build.");
    EXPECT_FALSE(sheet->isClosing());
}

// Uses a second store, with its own file, whose secure store refuses writes. The failed save must
// surface the store's error and leave the sheet open with every field as typed.
TEST_F(HostEditorSheetTest, FailedStoreShowsTheErrorAndKeepsEverythingTyped) {
    RefusingSecureStore refusing;
    HostStore store(refusing, m_dir.filePath("refusing/hosts.json"));
    await(store.load());
    auto* sheet = openHostEditor(m_window.get(), store, std::nullopt, m_dialogs, false);
    QWidget* panel = sheet->panel();
    typeInto(named<QLineEdit>(panel, "Address"), "h.example");
    typeInto(named<QLineEdit>(panel, "Username"), "me");
    typeInto(sheet->passwordField(), "pw");

    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    // The failure arrives after the click has returned, so this waits until the notice bar shows
    // some text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_bar->currentText().isEmpty(); }));
    EXPECT_EQ(m_bar->currentText(), QString("Could not save host: ") + RefusingSecureStore::kError);
    EXPECT_FALSE(sheet->isClosing());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(named<QLineEdit>(panel, "Address")->text(), "h.example");
    EXPECT_EQ(sheet->passwordField()->text(), "pw");
    EXPECT_TRUE(store.hosts().isEmpty());
    // The sheet was opened on the local store, so it is dismissed before the test ends.
    sheet->dismiss();
}

TEST_F(HostEditorSheetTest, FollowsTheWindowsSize) {
    HostEditorSheet* sheet = open();
    // 1400 × 0.42 = 588, which is cut to 480, so the panel starts at 1400 − 480 = 920.
    m_window->resize(1400, 900);
    QCoreApplication::processEvents();
    EXPECT_EQ(sheet->geometry(), QRect(0, 0, 1400, 900));
    EXPECT_EQ(sheet->panel()->geometry(), QRect(920, 0, 480, 900));
    m_window->resize(700, 500);
    QCoreApplication::processEvents();
    // 700 × 0.42 = 294, which is raised to 380, so the panel starts at 700 − 380 = 320.
    EXPECT_EQ(sheet->panel()->geometry(), QRect(320, 0, 380, 500));
}

// A line edit and a Ctrl+K window action sit behind the sheet. While the sheet is open, neither
// the shortcut nor Tab may reach them; after closing, the shortcut works again.
TEST_F(HostEditorSheetTest, KeysAndFocusStayInTheSheetWhileItIsOpen) {
    auto* behind = new QLineEdit(m_window.get());
    behind->setGeometry(10, 10, 200, 30);
    behind->show();
    auto* action = new QAction(m_window.get());
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    m_window->addAction(action);
    QSignalSpy triggered(action, &QAction::triggered);

    QPointer<HostEditorSheet> sheet = open();
    QFuture<void> closed = sheet->open();
    QLineEdit* label = named<QLineEdit>(sheet->panel(), "Label");
    label->setFocus();
    QTest::keyClick(label, Qt::Key_K, Qt::ControlModifier);
    // The shortcut belongs to the window, yet pressing it inside the open sheet must not trigger
    // it.
    EXPECT_EQ(triggered.count(), 0);

    // Tab walks the sheet's controls and never lands behind it.
    for (int i = 0; i < 60; ++i) {
        // Each Tab goes to whichever widget has focus now. Sixty presses is more than the form's
        // controls, so focus wraps at least once.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        ASSERT_TRUE(sheet->panel()->isAncestorOf(focused)) << focused->metaObject()->className();
    }

    // Closed, the window has its keys back.
    sheet->dismiss();
    ASSERT_TRUE(waitFor(closed));
    behind->setFocus();
    QTest::keyClick(behind, Qt::Key_K, Qt::ControlModifier);
    // After the sheet closes, the same Ctrl+K from the line edit behind triggers the action
    // exactly once.
    EXPECT_EQ(triggered.count(), 1);
}

TEST_F(HostEditorSheetTest, SlidesInAndOutOverTheRightEdge) {
    auto expectSlide = [](HostEditorSheet* sheet, qreal from, qreal to) {
        // The newest animation: a finished one may still wait for its deferred deletion.
        const QList<QPropertyAnimation*> animations = sheet->findChildren<QPropertyAnimation*>();
        ASSERT_FALSE(animations.isEmpty());
        QPropertyAnimation* animation = animations.last();
        // Each slide runs on the sheet's "slide" property for 200 ms with an OutCubic curve. The
        // start and end values tell opening from closing.
        EXPECT_EQ(animation->propertyName(), "slide");
        EXPECT_EQ(animation->duration(), 200);
        EXPECT_EQ(animation->easingCurve().type(), QEasingCurve::OutCubic);
        EXPECT_EQ(animation->startValue().toReal(), from);
        EXPECT_EQ(animation->endValue().toReal(), to);
    };

    QPointer<HostEditorSheet> sheet = open(std::nullopt, true);
    QFuture<void> closed = sheet->open();
    expectSlide(sheet, 0.0, 1.0);
    // At slide 0 the panel's left edge is at x = 1000, the window's right edge, and at slide 1 it
    // is at 580. The two ends fit x = 1000 − 420 × slide.
    EXPECT_EQ(sheet->panel()->x(), 1000); // starts just beyond the right edge
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->slide() == 1.0; }));
    EXPECT_EQ(sheet->panel()->x(), 580);

    qreal slideWhenClosed = -1;
    // Records the slide value at the moment the sheet emits closed. The expected 0.0 shows the
    // signal comes only after the panel has slid fully out.
    QObject::connect(sheet, &HostEditorSheet::closed, [&] { slideWhenClosed = sheet->slide(); });
    QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
    // The close click starts closing at once, and the future stays pending until the slide-out
    // animation ends.
    EXPECT_TRUE(sheet->isClosing());
    expectSlide(sheet, 1.0, 0.0);
    EXPECT_FALSE(closed.isFinished()); // completes only once slid out
    ASSERT_TRUE(waitFor(closed));
    EXPECT_EQ(slideWhenClosed, 0.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }));
}
