// The Snippets page's state and the quick picker's filter, without widgets.
#include "snippets/snippet_picker_state.h"
#include "snippets/snippets_page_state.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace corvane;

namespace {

// Four snippets built so "deploy" occurs in two names (1 and 4, "Redeploy") and in one description
// (3), and "app" occurs in the name and command of 1 and in the command of 3.
QList<Snippet> sample() {
    return {
        {"1", "Deploy app", "cd /srv/app && git pull", "Production rollout"},
        {"2", "Disk usage", "df -h", ""},
        {"3", "Tail logs", "journalctl -fu app", "Follow the deploy's service"},
        {"4", "Redeploy worker", "systemctl restart worker", ""},
    };
}

// Reduces snippets to their ids so a test can compare orders.
QStringList ids(const QList<Snippet>& snippets) {
    QStringList result;
    for (const Snippet& s : snippets)
        result << s.id;
    return result;
}

} // namespace

TEST(SnippetsPageState, SearchFiltersInStoreOrder) {
    SnippetsPageState state;
    state.setSnippets(sample());
    struct Case {
        const char* query;
        QStringList ids;
    };
    // The page keeps store order for matches, so "deploy" gives 1, 3, 4, unlike the picker's
    // ranked 1, 4, 3.
    for (const Case& c : std::initializer_list<Case>{
             {"", {"1", "2", "3", "4"}},
             {"deploy", {"1", "3", "4"}}, // name, description, name
             {"APP", {"1", "3"}},         // command (and name) ignoring case
             {"rollout", {"1"}},
             {"nothing like it", {}},
         }) {
        state.setQuery(QString::fromUtf8(c.query));
        EXPECT_EQ(ids(state.visible()), c.ids) << c.query;
    }
}

TEST(SnippetsPageState, SelectionAndActionsFollowTheListAndTheSessions) {
    SnippetsPageState state;
    state.setSnippets(sample());
    EXPECT_FALSE(state.canEdit());
    EXPECT_FALSE(state.canDelete());

    state.select("2");
    EXPECT_EQ(state.selected()->name, "Disk usage");
    EXPECT_TRUE(state.canEdit());
    EXPECT_TRUE(state.canDelete());
    // Running needs sessions: the active one for Run and Insert, any for the chooser.
    EXPECT_FALSE(state.canSendToActive());
    EXPECT_FALSE(state.canSendToSessions());
    // Two sessions with the active one not ready enable only the chooser; passing true also
    // enables Run and Insert.
    state.setSessions(2, false);
    EXPECT_FALSE(state.canSendToActive());
    EXPECT_TRUE(state.canSendToSessions());
    state.setSessions(2, true);
    EXPECT_TRUE(state.canSendToActive());

    // A search that hides the selection drops it; clearing the search does not bring it back.
    state.setQuery("deploy");
    EXPECT_FALSE(state.selected());
    EXPECT_FALSE(state.canSendToActive());
    state.setQuery("");
    EXPECT_FALSE(state.selected());

    // Selected snippets survive a new list holding them, not one without them.
    state.select("3");
    // A list that still holds id 3 keeps it selected; the first two snippets alone drop it.
    state.setSnippets(sample());
    EXPECT_EQ(state.selected()->id, "3");
    state.setSnippets(sample().mid(0, 2));
    EXPECT_FALSE(state.selected());
    // Selecting an unknown id leaves nothing selected.
    state.select("no such id");
    EXPECT_FALSE(state.selected());
}

TEST(SnippetsPageState, EmptyStatesSayWhy) {
    SnippetsPageState state;
    // A fresh state with no snippets reports noSnippets, and its text points to the Ctrl+Shift+S
    // shortcut.
    EXPECT_EQ(state.empty(), SnippetsPageState::Empty::noSnippets);
    EXPECT_TRUE(state.emptyText().contains("Ctrl+Shift+S"));
    state.setSnippets(sample());
    EXPECT_EQ(state.empty(), SnippetsPageState::Empty::none);
    EXPECT_TRUE(state.emptyTitle().isEmpty());
    // The query is trimmed: "  zzz " is quoted as “zzz”.
    state.setQuery("  zzz ");
    EXPECT_EQ(state.empty(), SnippetsPageState::Empty::noMatches);
    EXPECT_TRUE(state.emptyText().contains("“zzz”"));
}

TEST(SnippetPickerState, RanksNameStartsThenNamesThenTheRest) {
    SnippetPickerState picker;
    picker.setSnippets(sample());
    struct Case {
        const char* query;
        QStringList ids;
    };
    // For "d", ids 1 and 2 start with D, 4 contains it in "Redeploy", and 3 matches only through
    // its description, so the result is 1, 2, 4, 3.
    for (const Case& c : std::initializer_list<Case>{
             {"", {"1", "2", "3", "4"}},
             {"deploy", {"1", "4", "3"}}, // starts the name, inside a name, in a description
             {"d", {"1", "2", "4", "3"}},
             {"DISK", {"2"}},
             {"xyz", {}},
         }) {
        picker.setQuery(QString::fromUtf8(c.query));
        EXPECT_EQ(ids(picker.matches()), c.ids) << c.query;
        // Each new query resets the highlight to the first match, or to -1 when there is none.
        EXPECT_EQ(picker.currentRow(), c.ids.isEmpty() ? -1 : 0) << c.query;
    }
}

TEST(SnippetPickerState, HighlightMovesWithinTheMatchesAndResetsOnTyping) {
    SnippetPickerState picker;
    picker.setSnippets(sample());
    // Moves are clamped to the matches: 0 + 2 reaches row 2 (id 3), +10 stops at row 3, and −10
    // stops at row 0.
    picker.move(2);
    EXPECT_EQ(picker.current()->id, "3");
    picker.move(10);
    EXPECT_EQ(picker.currentRow(), 3);
    picker.move(-10);
    EXPECT_EQ(picker.currentRow(), 0);
    picker.move(1);
    // Typing resets the highlight even after a move, so "deploy" starts at id 1.
    picker.setQuery("deploy");
    EXPECT_EQ(picker.current()->id, "1");
    // Among the matches 1, 4, 3, moving by 5 stops on the last one, id 3.
    picker.move(5);
    EXPECT_EQ(picker.current()->id, "3");
    // A shorter list keeps the highlight inside it.
    picker.setSnippets(sample().mid(0, 1));
    EXPECT_EQ(picker.currentRow(), 0);
    picker.setQuery("nothing");
    EXPECT_FALSE(picker.current());
    // With no matches a move leaves the row at -1.
    picker.move(1);
    EXPECT_EQ(picker.currentRow(), -1);
}
