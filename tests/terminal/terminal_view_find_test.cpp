// The terminal view's find bar, driven as assistive tools drive it: the query typed into
// the field its label names, the buttons pressed through their actions.
#include "terminal/shell_paste_normalizing_terminal.h"
#include "terminal/terminal_find_bar.h"
#include "terminal/terminal_view.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace corvane::terminal {
namespace {

// The first accessible element under `root` with the name and, unless it is left out, the role.
QAccessibleInterface* accessibleNamed(QAccessibleInterface* root, const QString& name,
                                      std::optional<QAccessible::Role> role = std::nullopt) {
    if (!root)
        return nullptr;
    if (root->text(QAccessible::Name) == name && (!role || root->role() == *role))
        return root;
    for (int i = 0; i < root->childCount(); ++i)
        if (QAccessibleInterface* found = accessibleNamed(root->child(i), name, role))
            return found;
    return nullptr;
}

void press(QAccessibleInterface* button) {
    ASSERT_NE(button, nullptr);
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

class TerminalViewFindTest : public ::testing::Test {
protected:
    TerminalViewFindTest() : view(terminal) {
        terminal.onOutput = [this](std::string_view bytes) { sent += bytes; };
        view.resize(QSize(int(view.cellWidth() * 60) + 2, int(view.lineHeight() * 10) + 2));
        view.setShortcuts(view.standardShortcuts());
        view.show();
        view.setFocus();
    }

    QAccessibleInterface* bar() { return QAccessible::queryAccessibleInterface(view.findBar()); }
    // The count as assistive tools read it: its name is what the label shows.
    QString count() {
        QLabel* label = view.findBar()->countLabel();
        const QString name = QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name);
        EXPECT_EQ(name, label->text());
        return name;
    }
    bool lineShown(int line) {
        const int first = terminal.screen().scrollbackSize() - view.scrollbackOffset();
        return line >= first && line < first + terminal.rows();
    }

    ShellPasteNormalizingTerminal terminal{80, 24};
    TerminalView view;
    std::string sent;
};

TEST_F(TerminalViewFindTest, FindsScrollsAndCountsThroughTheBar) {
    // 300 lines; "needle" on lines 20, 150 and 290, the one on 150 wrapped across two rows.
    for (int i = 0; i < 300; ++i) {
        std::string line = "line " + std::to_string(i);
        if (i == 20 || i == 290)
            line += " Needle";
        if (i == 150)
            line += std::string(60 - 9 - 3, '.') + "nee" + "dle";
        view.write(line + "\r\n");
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.hasPendingFrame(); }));

    QTest::keyClick(&view, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(view.isFindOpen());
    EXPECT_TRUE(view.findBar()->queryField()->hasFocus());
    EXPECT_EQ(sent, "");

    QAccessibleInterface* field = accessibleNamed(bar(), QStringLiteral("Find"), QAccessible::EditableText);
    ASSERT_NE(field, nullptr);
    // The label names the field.
    const auto labelled = field->relations(QAccessible::Label);
    ASSERT_FALSE(labelled.isEmpty());
    EXPECT_EQ(labelled.first().first->text(QAccessible::Name), QStringLiteral("Find"));
    field->editableTextInterface()->insertText(0, QStringLiteral("needle"));

    // Three matches; the current one is the last at or above the bottom of the screen.
    ASSERT_EQ(view.matches().size(), 3u);
    EXPECT_EQ(count(), QStringLiteral("3 of 3"));
    const std::vector<int> lines = {view.matches()[0].start.line, view.matches()[1].start.line,
                                    view.matches()[2].start.line};
    EXPECT_EQ(view.matches()[1].end.line, lines[1] + 1); // across the wrap
    EXPECT_TRUE(lineShown(lines[2]));

    // Each new count is announced once.
    QSignalSpy announced(view.findBar(), &TerminalFindBar::countAnnounced);
    press(accessibleNamed(bar(), QStringLiteral("Next match")));
    EXPECT_EQ(count(), QStringLiteral("1 of 3"));
    ASSERT_EQ(announced.size(), 1);
    EXPECT_EQ(announced.first().first().toString(), QStringLiteral("1 of 3"));
    EXPECT_TRUE(lineShown(lines[0]));
    press(accessibleNamed(bar(), QStringLiteral("Next match")));
    EXPECT_EQ(count(), QStringLiteral("2 of 3"));
    EXPECT_TRUE(lineShown(lines[1]));
    EXPECT_FALSE(lineShown(lines[0]));
    press(accessibleNamed(bar(), QStringLiteral("Previous match")));
    EXPECT_EQ(count(), QStringLiteral("1 of 3"));
    EXPECT_TRUE(lineShown(lines[0]));

    // Matching case leaves the two capitalised ones out.
    press(accessibleNamed(bar(), QStringLiteral("Match case")));
    EXPECT_EQ(view.matches().size(), 1u);
    EXPECT_EQ(count(), QStringLiteral("1 of 1"));
    field->editableTextInterface()->replaceText(0, 6, QStringLiteral("absent"));
    EXPECT_EQ(count(), QStringLiteral("No matches"));

    // Escape closes the bar; the shell saw none of it.
    QTest::keyClick(view.findBar()->queryField(), Qt::Key_Escape);
    EXPECT_FALSE(view.isFindOpen());
    EXPECT_TRUE(view.matches().empty());
    EXPECT_TRUE(view.hasFocus());
    EXPECT_EQ(sent, "");
}

TEST_F(TerminalViewFindTest, HighlightsTheMatches) {
    view.write("\x1b[2J\x1b[Habc target def target");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.hasPendingFrame(); }));
    const auto pixelAt = [&](const QImage& image, int column) {
        const QPointF p = view.cellTopLeft({terminal.screen().scrollbackSize(), column}) +
                          QPointF(1, view.lineHeight() - 1);
        return image.pixelColor(p.toPoint());
    };
    const QImage before = view.viewport()->grab().toImage();
    view.openFind();
    view.findBar()->queryField()->setText(QStringLiteral("target"));
    ASSERT_EQ(view.matches().size(), 2u);
    const QImage after = view.viewport()->grab().toImage();
    EXPECT_EQ(pixelAt(after, 0), pixelAt(before, 0)); // "abc" stays as it was
    EXPECT_NE(pixelAt(after, 4), pixelAt(before, 4));
    EXPECT_NE(pixelAt(after, 15), pixelAt(before, 15));
    // The current match stands out from the others.
    EXPECT_NE(pixelAt(after, 4), pixelAt(after, 15));
    view.closeFind();
    EXPECT_EQ(pixelAt(view.viewport()->grab().toImage(), 4), pixelAt(before, 4));
}

} // namespace
} // namespace corvane::terminal
