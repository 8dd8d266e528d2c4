// The Snippets page, its editor, the "run in sessions" chooser and the quick picker, driven
// the way a user or an assistive tool drives them. Sending to real sessions is tested in
// snippets_sessions_test.cpp.
#include "session/accessible_controls.h"
#include "snippets/snippet_store.h"
#include "support/async_wait.h"
#include "support/live_text_recorder.h"
#include "support/qt_printers.h"
#include "widgets/snippets/run_in_sessions_dialog.h"
#include "widgets/snippets/snippet_editor.h"
#include "widgets/snippets/snippet_list_delegate.h"
#include "widgets/snippets/snippet_picker.h"
#include "widgets/snippets/snippets_page.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace corvane;
using corvane::test::accessibleIn;
using corvane::test::await;
using corvane::test::fillField;
using corvane::test::pressButton;

namespace {

// Collects the row texts in list order, so a test can compare what the list shows after a search,
// edit or delete as one QStringList; an empty list gives an empty one.
QStringList rows(QListWidget* list) {
    QStringList names;
    for (int row = 0; row < list->count(); ++row)
        names << list->item(row)->text();
    return names;
}

// Selects the list row named `name` through its accessible toggle action.
void selectRow(QWidget* window, const QString& name) {
    // ASSERT_NE inside a void helper returns only from this helper, not from the calling test, so
    // a missing row skips the toggle while the test goes on.
    QAccessibleInterface* item = accessibleIn(window, name, QAccessible::ListItem);
    ASSERT_NE(item, nullptr) << name.toStdString();
    ASSERT_NE(item->actionInterface(), nullptr);
    item->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
}

// Presses the button named `name` as an assistive tool does (the click lands a moment
// later) and waits until `done` holds.
void press(QWidget* window, const QString& name, const std::function<bool()>& done) {
    pressButton(window, name);
    // qWaitFor spins the event loop until `done` holds or its default timeout passes, which gives
    // the deferred click time to land; the button name is printed on failure.
    ASSERT_TRUE(QTest::qWaitFor(done)) << name.toStdString();
}

// Reads enablement from the accessible state, as an assistive tool sees it; a button that cannot
// be found fails the EXPECT and also returns false.
bool enabled(QWidget* window, const QString& name) {
    QAccessibleInterface* button = accessibleIn(window, name, QAccessible::Button);
    EXPECT_NE(button, nullptr) << name.toStdString();
    return button && !button->state().disabled;
}

// Each test gets its own temporary directory and a store file inside it, plus lists that record
// every send and every session brought to the front.
class SnippetsPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // await blocks until the load completes, so snippets saved before openPage are already in
        // the store the page reads.
        await(store.load());
    }

    // A page whose sessions are the given targets; what is sent is recorded.
    std::unique_ptr<SnippetsPage> openPage(QList<SnippetSessionTarget> targets = {},
                                           std::optional<QString> active = std::nullopt) {
        SnippetSessions sessions;
        // The callbacks capture `targets` and `active` by value, so they stay valid after openPage
        // returns and the page calls them later.
        sessions.openSessions = [targets] { return targets; };
        sessions.activeSession = [active] { return active; };
        // Each send is recorded as "tabId|text|run" or "tabId|text|insert" and succeeds only for a
        // tab listed in `targets` as ready; for example, sending to tab-1 of {{"tab-1", "web",
        // false}} is recorded but returns false.
        sessions.send = [this, targets](const QString& tabId, const QString& text, SnippetSendMode mode) {
            sent << QStringLiteral("%1|%2|%3")
                        .arg(tabId, text, mode == SnippetSendMode::run ? "run" : "insert");
            return std::any_of(targets.cbegin(), targets.cend(),
                               [&](const SnippetSessionTarget& t) { return t.tabId == tabId && t.ready; });
        };
        // Records each tab the page brings to the front, so tests can tell whether the page stayed
        // or switched to the session.
        sessions.show = [this](const QString& tabId) { shown << tabId; };
        auto page = std::make_unique<SnippetsPage>(store, sessions);
        page->resize(800, 600);
        page->show();
        return page;
    }

    QTemporaryDir dir;
    // Declared after `dir`: members are initialized in declaration order, so the directory exists
    // when the store takes its path.
    SnippetStore store{dir.filePath("corvane/snippets.json")};
    QStringList sent;
    QStringList shown;
    test::InstantLayers instant;
};

} // namespace

// Starts with an empty store, so every snippet action is disabled, then adds, searches, renames
// and deletes, checking the list, the selection and the file after each step.
TEST_F(SnippetsPageTest, AddsSearchesEditsAndDeletesThroughAccessibleControls) {
    auto page = openPage();
    EXPECT_TRUE(test::shownLabels(page.get()).contains("No snippets yet"));
    for (const char* name : {"Edit…", "Delete…", "Run", "Insert", "Run in sessions…"})
        EXPECT_FALSE(enabled(page.get(), name)) << name;

    // Opens the editor, fills the fields and saves; Save stays disabled until a name and a command
    // are filled in, and the editor is gone once the save finishes.
    const auto add = [&](const QString& name, const QString& command, const QString& description) {
        press(page.get(), "New snippet", [&] { return page->findChild<SnippetEditor*>() != nullptr; });
        auto* editor = page->findChild<SnippetEditor*>();
        ASSERT_NE(editor, nullptr);
        EXPECT_FALSE(editor->saveButton()->isEnabled());
        fillField(editor, "Name", name, false);
        fillField(editor, "Command", command, false);
        // The description is optional, so an empty one leaves its field untouched.
        if (!description.isEmpty())
            fillField(editor, "Description (optional)", description, false);
        press(editor, "Save", [&] { return !page->findChild<SnippetEditor*>(); });
    };
    add("Deploy", "cd /srv/app\ngit pull", "Production");
    add("Disk usage", "df -h", "");
    EXPECT_EQ(rows(page->list()), QStringList({"Deploy", "Disk usage"}));
    // After an add, the snippet just saved becomes the selection.
    EXPECT_EQ(page->state().selected()->name, "Disk usage"); // the new one is at hand
    // Written to the file.
    SnippetStore reread(store.filePath());
    // The file is polled: a second store on the same path reloads until it holds both snippets,
    // rather than relying on a single read.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        await(reread.load());
        return reread.snippets().size() == 2;
    }));
    EXPECT_EQ(reread.snippets()[0].command, "cd /srv/app\ngit pull");
    EXPECT_EQ(reread.snippets()[0].description, "Production");

    // Search over names, commands and descriptions, ignoring case.
    fillField(page.get(), "Search snippets", "PRODUCTION", false);
    // Every button shown, the search field's icons among them, carries a name.
    for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
        // Hidden buttons are skipped; each visible one, including the search field's icons, must
        // expose a non-empty accessible name.
        if (button->isVisible()) {
            EXPECT_FALSE(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name).isEmpty())
                << button->metaObject()->className();
        }
    }
    EXPECT_NE(test::accessibleIn(page.get(), "Clear search", QAccessible::Button), nullptr);
    // "PRODUCTION" matches only Deploy, through its description "Production" with case ignored;
    // Disk usage has no description.
    EXPECT_EQ(rows(page->list()), QStringList({"Deploy"}));
    // Nothing matches "nowhere", so the empty state switches from "No snippets yet" to "No snippet
    // matches".
    page->searchField()->setText("nowhere");
    EXPECT_TRUE(test::shownLabels(page.get()).contains("No snippet matches"));
    page->searchField()->clear();

    // Edit keeps the snippet's place and id.
    selectRow(page.get(), "Deploy");
    ASSERT_TRUE(page->state().selected());
    // Keeps the id so the edit can be shown to keep it.
    const QString id = page->state().selected()->id;
    EXPECT_TRUE(enabled(page.get(), "Edit…"));
    press(page.get(), "Edit…", [&] { return page->findChild<SnippetEditor*>() != nullptr; });
    auto* editor = page->findChild<SnippetEditor*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->commandField()->toPlainText(), "cd /srv/app\ngit pull");
    editor->nameField()->setText("Deploy web");
    press(editor, "Save", [&] { return !page->findChild<SnippetEditor*>(); });
    EXPECT_EQ(rows(page->list()), QStringList({"Deploy web", "Disk usage"}));
    // The renamed snippet is still first in the store and keeps the same id, so editing replaces
    // it in place rather than adding a new one.
    EXPECT_EQ(store.snippets()[0].id, id);

    // Delete asks first: Cancel keeps it, Delete removes it.
    selectRow(page.get(), "Disk usage");
    // The confirmation box is a child of the page while open, so its presence marks the dialog's
    // lifetime.
    const auto boxShown = [&] { return page->findChild<QMessageBox*>() != nullptr; };
    const auto boxGone = [&] { return !page->findChild<QMessageBox*>(); };
    press(page.get(), "Delete…", boxShown);
    // The confirmation names the snippet between curly quotes.
    EXPECT_TRUE(page->findChild<QMessageBox*>()->text().contains("“Disk usage”"));
    press(page->findChild<QMessageBox*>(), "Cancel", boxGone);
    // Cancel leaves both snippets.
    EXPECT_EQ(rows(page->list()).size(), 2);
    press(page.get(), "Delete…", boxShown);
    press(page->findChild<QMessageBox*>(), "Delete", boxGone);
    EXPECT_EQ(rows(page->list()), QStringList({"Deploy web"}));
    // Deleting the selected snippet leaves nothing selected.
    EXPECT_FALSE(page->state().selected());
}

// Save needs both a non-blank name and a non-blank command; text made only of whitespace counts as
// empty, for example "  " as the name or " \n\t\n" as the command.
TEST_F(SnippetsPageTest, EditorSavesOnlyANameWithACommand) {
    struct Case {
        const char* name;
        const char* command;
        bool canSave;
    };
    for (const Case& c : std::initializer_list<Case>{{"", "ls", false},
                                                     {"  ", "ls", false},
                                                     {"List", "", false},
                                                     {"List", " \n\t\n", false},
                                                     {"List", "ls", true}}) {
        // std::nullopt opens the editor for a new snippet, with no id.
        SnippetEditor editor(std::nullopt);
        editor.nameField()->setText(c.name);
        editor.commandField()->setPlainText(c.command);
        EXPECT_EQ(editor.saveButton()->isEnabled(), c.canSave) << c.name << "|" << c.command;
    }
    // Names are trimmed, the command keeps its inner lines and indentation.
    SnippetEditor editor(Snippet{"id-1", "old", "old", ""});
    editor.nameField()->setText("  Restart  ");
    editor.commandField()->setPlainText("\n\nsystemctl stop app\n  sleep 1\nsystemctl start app\n\n");
    // The name "  Restart  " becomes "Restart"; the command loses its leading and trailing blank
    // lines but keeps "  sleep 1" indented.
    EXPECT_EQ(editor.snippet(),
              (Snippet{"id-1", "Restart", "systemctl stop app\n  sleep 1\nsystemctl start app", ""}));
}

TEST_F(SnippetsPageTest, NamesAndDescriptionsAreShownAsPlainText) {
    // Markup in the name, command and description; the empty id lets the store assign one.
    await(store.save(Snippet{{}, "<b>bold</b> & <i>x</i>", "echo '<b>'", "<a href='x'>link</a>"}));
    auto page = openPage();
    selectRow(page.get(), "<b>bold</b> & <i>x</i>");
    press(page.get(), "Delete…", [&] { return page->findChild<QMessageBox*>() != nullptr; });
    auto* box = page->findChild<QMessageBox*>();
    // Plain text makes the tags appear literally in the box instead of being rendered.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    press(box, "Cancel", [&] { return !page->findChild<QMessageBox*>(); });
    // Only labels showing the raw tag are checked; each one must be plain text.
    for (QLabel* label : page->findChildren<QLabel*>()) {
        if (label->text().contains("<b>")) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
    // Built directly with a marked-up title and one marked-up session name; every one of its
    // labels must be plain text.
    RunInSessionsDialog dialog("<b>bold</b>", {{"t", "<i>host</i>", true}});
    for (QLabel* label : dialog.findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
}

// The command line under each name is drawn at 92 % of the list's font, also when the
// font is sized in pixels (as the style sheet sizes it), without warnings on every paint.
QStringList paintWarnings;
// Stores every message whatever its type; the test installs it only around the grab, so it sees
// just the paint's output.
void recordWarning(QtMsgType, const QMessageLogContext&, const QString& message) {
    paintWarnings << message;
}

TEST_F(SnippetsPageTest, TheCommandFontFollowsAPixelSizedListFont) {
    await(store.save(Snippet{{}, "Deploy", "make deploy", "to production"}));
    auto page = openPage();
    QFont pixelSized = page->list()->font();
    // A pixel-sized font has no point size; Qt warns about point sizes of zero or below, and the
    // filter below looks for exactly those warnings.
    pixelSized.setPixelSize(25);
    page->list()->setFont(pixelSized);
    paintWarnings.clear();
    // The previous handler is put back right after the paint, so later output is logged as usual.
    const QtMessageHandler previous = qInstallMessageHandler(recordWarning);
    // Grabbing the viewport forces a paint of the rows through the list's delegate.
    const QImage drawn = page->list()->viewport()->grab().toImage();
    qInstallMessageHandler(previous);
    EXPECT_FALSE(drawn.isNull());
    EXPECT_TRUE(paintWarnings.filter("Point size").isEmpty()) << paintWarnings.join('|').toStdString();

    const QFont command = snippetCommandFont(pixelSized);
    // 25 px × 0.92 = 23 px.
    EXPECT_EQ(command.pixelSize(), 23); // 92 % of 25
    QFont pointSized;
    pointSized.setPointSizeF(10);
    // A point-sized font scales by point size: 10 pt × 0.92 = 9.2 pt.
    EXPECT_DOUBLE_EQ(snippetCommandFont(pointSized).pointSizeF(), 9.2);
    // The row is tall enough for the name and the command at their sizes.
    const QModelIndex first = page->list()->model()->index(0, 0);
    // The row must be at least as tall as one name line plus one command line.
    EXPECT_GE(page->list()->visualRect(first).height(),
              QFontMetrics(pixelSized).height() + QFontMetrics(command).height());
}

TEST_F(SnippetsPageTest, RunAndInsertGoToTheActiveSessionWhenItTakesInput) {
    await(store.save(Snippet{{}, "Uptime", "uptime", ""}));
    {
        // This page is destroyed at the end of the block; its only session is active but not
        // ready, so Run is disabled while the chooser, which needs only some session, is enabled.
        auto page = openPage({{"tab-1", "web", false}}, QString("tab-1"));
        selectRow(page.get(), "Uptime");
        EXPECT_FALSE(enabled(page.get(), "Run")); // its shell is not open
        EXPECT_TRUE(enabled(page.get(), "Run in sessions…"));
    }
    // Both sessions are ready and tab-2 is active, so Run and Insert go to tab-2.
    auto page = openPage({{"tab-1", "web", true}, {"tab-2", "db", true}}, QString("tab-2"));
    selectRow(page.get(), "Uptime");
    press(page.get(), "Run", [&] { return sent.size() == 1; });
    press(page.get(), "Insert", [&] { return sent.size() == 2; });
    EXPECT_EQ(sent, QStringList({"tab-2|uptime|run", "tab-2|uptime|insert"}));
    // show is called once per send, so the active session comes to the front each time.
    EXPECT_EQ(shown, QStringList({"tab-2", "tab-2"})); // the session comes to the front
}

TEST_F(SnippetsPageTest, TheChooserSendsToTheTickedSessionsOnly) {
    await(store.save(Snippet{{}, "Deploy", "make deploy", ""}));
    // tab-3 is not ready, so its box must be disabled in the chooser.
    auto page = openPage({{"tab-1", "web (1)", true}, {"tab-2", "web (2)", true}, {"tab-3", "db", false}},
                         QString("tab-1"));
    selectRow(page.get(), "Deploy");
    press(page.get(), "Run in sessions…", [&] { return page->findChild<RunInSessionsDialog*>() != nullptr; });
    auto* dialog = page->findChild<RunInSessionsDialog*>();
    ASSERT_NE(dialog, nullptr);
    // Nothing is ticked yet, so neither action is enabled.
    EXPECT_FALSE(enabled(dialog, "Run"));
    EXPECT_FALSE(enabled(dialog, "Insert"));
    QAccessibleInterface* offline = accessibleIn(dialog, "db", QAccessible::CheckBox);
    ASSERT_NE(offline, nullptr);
    EXPECT_TRUE(offline->state().disabled); // no shell: cannot be ticked
    test::tickBox(dialog, "web (1)");
    test::tickBox(dialog, "web (2)");
    // The chosen ids follow the order of the sessions, not the order they were ticked in.
    EXPECT_EQ(dialog->chosenTabIds(), QStringList({"tab-1", "tab-2"}));
    // Created before the press, so it captures the status announcement that follows.
    test::LiveTextRecorder events;
    press(dialog, "Insert", [&] { return sent.size() == 2; });
    EXPECT_EQ(sent, QStringList({"tab-1|make deploy|insert", "tab-2|make deploy|insert"}));
    EXPECT_TRUE(page->status().contains("2 sessions")) << page->status().toStdString();
    // The status line as assistive tools read it: its name is what it shows, announced.
    QAccessibleInterface* status = accessibleIn(page.get(), page->status(), QAccessible::StaticText);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(QAccessible::Description), "Status");
    EXPECT_TRUE(events.announced().contains(page->status()));
    // A send to several sessions calls show for none of them.
    EXPECT_TRUE(shown.isEmpty()); // several sessions: the page stays
}

// Each case types a filter, presses Down some number of times and then Return, with Alt choosing
// insert instead of run.
TEST(SnippetPicker, FiltersAndChoosesThroughKeys) {
    const QList<Snippet> snippets = {
        {"1", "Deploy app", "make deploy", ""},
        {"2", "Disk usage", "df -h", ""},
        {"3", "Tail logs", "journalctl -f", "after a deploy"},
    };
    struct Case {
        const char* typed;
        int downs;
        Qt::KeyboardModifiers modifiers;
        QString chosenId;
        SnippetSendMode mode;
    };
    // With "DEPLOY", "Deploy app" starts with the query and "Tail logs" matches only through its
    // description, so one Down reaches id 3; with five Downs the highlight stops at that last
    // match.
    for (const Case& c : std::initializer_list<Case>{
             {"", 1, Qt::NoModifier, "2", SnippetSendMode::run},
             {"deploy", 0, Qt::NoModifier, "1", SnippetSendMode::run},
             {"DEPLOY", 1, Qt::AltModifier, "3", SnippetSendMode::insert}, // a description's match comes last
             {"deploy", 5, Qt::NoModifier, "3", SnippetSendMode::run},     // held at the last match
         }) {
        QWidget session;
        session.resize(900, 600);
        session.show();
        // The session widget parents the picker, so the picker is freed with the widget at the end
        // of each case.
        auto* picker = new SnippetPicker(snippets, &session);
        QSignalSpy chosen(picker, &SnippetPicker::chosen);
        QSignalSpy closed(picker, &SnippetPicker::closed);
        QTest::keyClicks(picker->filterField(), c.typed);
        for (int i = 0; i < c.downs; ++i)
            QTest::keyClick(picker->filterField(), Qt::Key_Down);
        QTest::keyClick(picker->filterField(), Qt::Key_Return, c.modifiers);
        ASSERT_EQ(chosen.count(), 1) << c.typed;
        EXPECT_EQ(chosen[0][0].value<Snippet>().id, c.chosenId) << c.typed;
        EXPECT_EQ(chosen[0][1].value<SnippetSendMode>(), c.mode) << c.typed;
        EXPECT_EQ(closed.count(), 1);
        // Choosing also closes the picker and hides it.
        EXPECT_FALSE(picker->isVisible());
    }
}

TEST(SnippetPicker, EscapeAndEnterWithoutAMatchChooseNothing) {
    QWidget session;
    session.resize(900, 600);
    session.show();
    auto* picker = new SnippetPicker({{"1", "Deploy", "make deploy", ""}}, &session);
    // QPointer becomes null once the picker is deleted, which lets the test observe the deletion.
    QPointer<SnippetPicker> alive(picker);
    QSignalSpy chosen(picker, &SnippetPicker::chosen);
    QSignalSpy closed(picker, &SnippetPicker::closed);
    EXPECT_EQ(picker->list()->count(), 1);
    QTest::keyClicks(picker->filterField(), "zzz");
    // With no match there is no highlighted row, -1.
    EXPECT_EQ(picker->state().currentRow(), -1);
    EXPECT_TRUE(test::shownLabels(picker).contains("No snippet matches “zzz”."));
    // Return without a match emits nothing and the picker stays open.
    QTest::keyClick(picker->filterField(), Qt::Key_Return);
    EXPECT_EQ(chosen.count(), 0);
    EXPECT_TRUE(picker->isVisible());
    // Escape closes the picker without choosing.
    QTest::keyClick(picker->filterField(), Qt::Key_Escape);
    EXPECT_EQ(chosen.count(), 0);
    EXPECT_EQ(closed.count(), 1);
    // Flushing the pending deferred deletes removes the picker, which showed that closing
    // schedules its deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull()); // gone once closed
}
