/*
 * Drives SessionChips without widgets, feeding it presses with two flags, a position and a time in
 * milliseconds. The first flag means a shell is ready and the second means the primary button
 * alone. Each press returns a Press: ignored, remembered as a first press, completing a double
 * click, or hiding a shown chip. A double click places the paste chip at the second press. Later
 * tests check where the paste and Copy chips land inside a stack size. They also check that reset
 * or a word selection clears that state.
 */
#include "widgets/session/session_chips.h"

#include <QString>

#include <gtest/gtest.h>

using namespace corvane;

TEST(SessionChips, DoubleClickTimingAndDistance) {
    using P = SessionChips::Press;
    struct Case {
        const char* label;
        qint64 secondAtMs;
        QPointF secondAt;
        P expected;
    };
    const QPointF first(100, 100);
    // Both limits are inclusive. Distance is straight-line: (133,133) is about 46.7 px from
    // (100,100) and counts, while (135,135) is about 49.5 px and does not.
    const std::vector<Case> cases = {
        {"450 ms, same place", 450, first, P::doubleClick},
        {"451 ms", 451, first, P::remembered},
        {"48 px away", 100, QPointF(100, 148), P::doubleClick},
        {"49 px away", 100, QPointF(149, 100), P::remembered},
        {"diagonal within 48", 100, QPointF(133, 133), P::doubleClick}, // 46.7 px
        {"diagonal beyond 48", 100, QPointF(135, 135), P::remembered},  // 49.5 px
    };
    for (const Case& c : cases) {
        SessionChips chips;
        // The first press always starts fresh at time 1000, so each second press is measured from
        // there.
        EXPECT_EQ(chips.onPointerDown(true, true, first, 1000), P::remembered) << c.label;
        EXPECT_EQ(chips.onPointerDown(true, true, c.secondAt, 1000 + c.secondAtMs), c.expected) << c.label;
        if (c.expected == P::remembered) // the late or distant press becomes the new first press
            EXPECT_EQ(chips.lastClickPosition(), c.secondAt) << c.label;
        else
            EXPECT_EQ(chips.pasteChipAnchor(), c.secondAt) << c.label;
    }
}

TEST(SessionChips, PressesThatDoNotCount) {
    SessionChips chips;
    EXPECT_EQ(chips.onPointerDown(false, true, {1, 1}, 0), SessionChips::Press::ignored); // no shell yet
    EXPECT_EQ(chips.onPointerDown(true, false, {1, 1}, 0), SessionChips::Press::ignored); // not primary alone
    chips.onPointerDown(true, true, {1, 1}, 0);
    chips.onPointerDown(true, true, {1, 1}, 10);
    ASSERT_TRUE(chips.pasteChipVisible());
    // A press while the chip is requested hides it and does not start a double click.
    EXPECT_EQ(chips.onPointerDown(true, true, {1, 1}, 20), SessionChips::Press::chipHidden);
    EXPECT_FALSE(chips.pasteChipVisible());
    // The hiding press did not start a double click, so this press is only remembered.
    EXPECT_EQ(chips.onPointerDown(true, true, {1, 1}, 30), SessionChips::Press::remembered);
    chips.reset(); // SFTP tab chosen: the previous press is forgotten too
    EXPECT_EQ(chips.onPointerDown(true, true, {1, 1}, 40), SessionChips::Press::remembered);
}

TEST(SessionChips, WordSelectionWinsOverPasteChip) {
    SessionChips chips;
    chips.onPointerDown(true, true, {50, 80}, 0);
    chips.onPointerDown(true, true, {50, 80}, 100);
    // A selection of only spaces does not count as a word and leaves the chip shown.
    EXPECT_FALSE(chips.hidePasteChipIfSelected("   "));
    EXPECT_TRUE(chips.pasteChipVisible());
    EXPECT_TRUE(chips.hidePasteChipIfSelected("word"));
    EXPECT_FALSE(chips.pasteChipVisible());
}

TEST(SessionChips, PasteChipPositions) {
    struct Case {
        const char* label;
        QPointF anchor;
        QSizeF stack;
        std::optional<QPointF> expected;
    };
    // The chip goes 40 above the anchor when y is at least 40, otherwise 6 below it: 39 + 6 = 45.
    // Left is clamped to stack width minus 100: 800 gives 700, and 80 clamps to 0. A zero-size
    // stack gives no position.
    const std::vector<Case> cases = {
        {"above the pointer", {200, 100}, {800, 600}, QPointF(200, 60)},
        {"below when no room", {200, 39}, {800, 600}, QPointF(200, 45)},
        {"exactly room", {200, 40}, {800, 600}, QPointF(200, 0)},
        {"right margin", {780, 100}, {800, 600}, QPointF(700, 60)},
        {"narrow stack", {50, 100}, {80, 600}, QPointF(0, 60)},
        {"no layout yet", {50, 100}, {0, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        SessionChips chips;
        chips.onPointerDown(true, true, c.anchor, 0);
        chips.onPointerDown(true, true, c.anchor, 1);
        EXPECT_EQ(chips.pasteChipPosition(false, c.stack), c.expected) << c.label;
        EXPECT_EQ(chips.pasteChipPosition(true, c.stack), std::nullopt) << c.label; // the Copy chip wins
    }
}

TEST(SessionChips, CopyChipAboveOrBelowTheFirstLine) {
    // The Copy chip sits 40 above the line top when there is room, otherwise below the line.
    // chipLeft clamps to between 0 and width minus 100.
    EXPECT_EQ(SessionChips::copyChipPoint({16, 120}, 18), QPointF(16, 80));
    EXPECT_EQ(SessionChips::copyChipPoint({16, 40}, 18), QPointF(16, 0));
    EXPECT_EQ(SessionChips::copyChipPoint({16, 39}, 18), QPointF(16, 63)); // below: 39 + 18 + 6
    EXPECT_EQ(SessionChips::chipLeft(-5, 800), 0);
    EXPECT_EQ(SessionChips::chipLeft(790, 800), 700);
}
