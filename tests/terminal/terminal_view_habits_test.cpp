// The terminal view's everyday habits on the offscreen platform: zoom, the scroll-back
// limit, the primary selection, links, the context menu, input methods.
#include "terminal/shell_paste_normalizing_terminal.h"
#include "terminal/terminal_view.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace corvane::terminal {
namespace {

class TerminalViewHabitsTest : public ::testing::Test {
protected:
    TerminalViewHabitsTest() : view(terminal) {
        terminal.onOutput = [this](std::string_view bytes) { sent += bytes; };
        view.resize(QSize(int(view.cellWidth() * 60) + 2, int(view.lineHeight() * 12) + 2));
        view.setShortcuts(view.standardShortcuts());
        view.show();
        view.setFocus();
    }

    void waitForFrame() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view.hasPendingFrame(); }));
    }

    // Moves the pointer over a cell of the screen with no button held.
    void hover(int row, int column, Qt::KeyboardModifiers modifiers);

    ShellPasteNormalizingTerminal terminal{80, 24};
    TerminalView view;
    std::string sent;
};

TEST_F(TerminalViewHabitsTest, ZoomRefitsTheGridAndReportsTheNewSize) {
    const int columns = terminal.columns();
    const int rows = terminal.rows();
    QSignalSpy sizes(&view, &TerminalView::sizeChanged);
    QSignalSpy zoomed(&view, &TerminalView::fontZoomed);
    struct Step {
        const char* label;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int expectedPixels;
    };
    const std::vector<Step> steps = {
        {"Ctrl+=", Qt::Key_Equal, Qt::ControlModifier, 14},
        {"Ctrl++", Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, 15},
        {"Ctrl+-", Qt::Key_Minus, Qt::ControlModifier, 14},
        {"Ctrl+0", Qt::Key_0, Qt::ControlModifier, 13},
        {"Ctrl+- below the usual size", Qt::Key_Minus, Qt::ControlModifier, 12},
    };
    for (const Step& step : steps) {
        const int before = sizes.count();
        QTest::keyClick(&view, step.key, step.modifiers);
        EXPECT_EQ(view.fontPixelSize(), step.expectedPixels) << step.label;
        ASSERT_EQ(zoomed.count(), &step - steps.data() + 1) << step.label;
        EXPECT_EQ(zoomed.last()[0].toInt(), step.expectedPixels) << step.label;
        // The grid fits the viewport with the new cells, and the new size was announced.
        EXPECT_EQ(terminal.columns(), int(view.viewport()->width() / view.cellWidth())) << step.label;
        EXPECT_EQ(terminal.rows(), int(view.viewport()->height() / view.lineHeight())) << step.label;
        ASSERT_GT(sizes.count(), before) << step.label;
        EXPECT_EQ(sizes.last()[0].toInt(), terminal.columns()) << step.label;
        EXPECT_EQ(sizes.last()[1].toInt(), terminal.rows()) << step.label;
    }
    EXPECT_GT(terminal.columns(), columns); // smaller than at first: more cells fit
    QTest::keyClick(&view, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(terminal.columns(), columns);
    EXPECT_EQ(terminal.rows(), rows);
    EXPECT_EQ(sent, ""); // none of the zoom keys reached the shell
}

TEST_F(TerminalViewHabitsTest, LoweringTheScrollbackLimitKeepsTheViewInside) {
    for (int i = 0; i < 500; ++i)
        view.write("line " + std::to_string(i) + "\r\n");
    waitForFrame();
    QWheelEvent wheel(QPointF(10, 10), view.viewport()->mapToGlobal(QPointF(10, 10)), QPoint(),
                      QPoint(0, 120 * 100), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view.viewport(), &wheel);
    ASSERT_GT(view.scrollbackOffset(), 100);
    view.setScrollbackLimit(50);
    EXPECT_EQ(terminal.screen().scrollbackSize(), 50);
    EXPECT_LE(view.scrollbackOffset(), 50);
    EXPECT_EQ(terminal.screen().textOfRange({{49, 0}, {50, 0}}), "line 488\n");
}

QPoint centreOf(TerminalView& view, Terminal& terminal, int row, int column) {
    const QPointF topLeft = view.cellTopLeft({terminal.screen().scrollbackSize() + row, column});
    return (topLeft + QPointF(view.cellWidth() / 2, view.lineHeight() / 2)).toPoint();
}

void TerminalViewHabitsTest::hover(int row, int column, Qt::KeyboardModifiers modifiers) {
    const QPointF at(centreOf(view, terminal, row, column));
    QMouseEvent move(QEvent::MouseMove, at, view.viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     modifiers);
    QCoreApplication::sendEvent(view.viewport(), &move);
}

// A finished selection goes to the primary selection (the system's where the platform has
// one, else the view's own), the middle button pastes it, Ctrl+Shift+V pastes the
// clipboard; both through the paste path, so bracketed when the program asked.
TEST_F(TerminalViewHabitsTest, PrimarySelectionAndMiddleClick) {
    QGuiApplication::clipboard()->setText(QStringLiteral("from the clipboard"));
    PrimarySelection::setText(QString());
    view.write("\x1b[2J\x1b[Hselected words here");
    waitForFrame();

    // Dragging over "selected words" puts it in the primary selection, not the clipboard.
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, centreOf(view, terminal, 0, 0) - QPoint(3, 0));
    QTest::mouseMove(view.viewport(), centreOf(view, terminal, 0, 13) + QPoint(3, 0));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, centreOf(view, terminal, 0, 13) + QPoint(3, 0));
    EXPECT_EQ(PrimarySelection::text(), QStringLiteral("selected words"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("from the clipboard"));

    // A double-clicked word replaces it.
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, centreOf(view, terminal, 0, 16));
    EXPECT_EQ(PrimarySelection::text(), QStringLiteral("here"));

    QTest::mouseClick(view.viewport(), Qt::MiddleButton, {}, centreOf(view, terminal, 0, 2));
    EXPECT_EQ(sent, "here");
    sent.clear();
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(sent, "from the clipboard");
    sent.clear();
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier); // the program's (vim's block selection)
    EXPECT_EQ(sent, "\x16");
    sent.clear();

    view.write("\x1b[?2004h"); // bracketed paste
    QTest::mouseClick(view.viewport(), Qt::MiddleButton, {}, centreOf(view, terminal, 0, 2));
    EXPECT_EQ(sent, "\x1b[200~here\x1b[201~");
    sent.clear();

    // Read-only: the middle button pastes nothing.
    view.setReadOnly(true);
    QTest::mouseClick(view.viewport(), Qt::MiddleButton, {}, centreOf(view, terminal, 0, 2));
    EXPECT_EQ(sent, "");
}

// Ctrl+click on an address opens it through the opener; a plain click does not, nor does
// an address of a scheme that may not open here. The pointer shows a hand over a link
// while Ctrl is held.
TEST_F(TerminalViewHabitsTest, CtrlClickOpensSafeLinks) {
    std::vector<QUrl> opened;
    view.setLinkOpener([&](const QUrl& url) { opened.push_back(url); });
    view.write("\x1b[2J\x1b[Hdocs at https://example.com/guide. and file:///etc/passwd\r\n");
    view.write("wrapped " + std::string(60 - 8 - 10, '-') + " https://example.org/long/path/name\r\n");
    waitForFrame();

    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, centreOf(view, terminal, 0, 12));
    EXPECT_TRUE(opened.empty());
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ControlModifier, centreOf(view, terminal, 0, 12));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://example.com/guide")));
    // file: names a path on the server, not here: refused.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ControlModifier, centreOf(view, terminal, 0, 45));
    EXPECT_EQ(opened.size(), 1u);
    // An address wrapped onto the next row opens whole from either row.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ControlModifier, centreOf(view, terminal, 2, 3));
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], QUrl(QStringLiteral("https://example.org/long/path/name")));
    EXPECT_EQ(sent, "");

    hover(0, 12, Qt::NoModifier);
    EXPECT_EQ(view.viewport()->cursor().shape(), Qt::IBeamCursor);
    hover(0, 12, Qt::ControlModifier);
    EXPECT_EQ(view.viewport()->cursor().shape(), Qt::PointingHandCursor);
    ASSERT_TRUE(view.hoveredLink().has_value());
    EXPECT_EQ(view.hoveredLink()->start, (CellPosition{terminal.screen().scrollbackSize(), 8}));
    hover(0, 2, Qt::ControlModifier);
    EXPECT_EQ(view.viewport()->cursor().shape(), Qt::IBeamCursor);
}

// A link the program attached to its text (OSC 8) opens with Ctrl+click like an address
// written out, through the same check of its scheme.
TEST_F(TerminalViewHabitsTest, CtrlClickOpensHyperlinksTheProgramWrote) {
    std::vector<QUrl> opened;
    view.setLinkOpener([&](const QUrl& url) { opened.push_back(url); });
    view.write("\x1b[2J\x1b[Hsee \x1b]8;id=1;https://example.com/a%20b?q=1\x1b\\the docs\x1b]8;;\x1b\\ or "
               "\x1b]8;;file:///etc/passwd\x1b\\this\x1b]8;;\x1b\\\r\n");
    waitForFrame();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, centreOf(view, terminal, 0, 6));
    EXPECT_TRUE(opened.empty());
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ControlModifier, centreOf(view, terminal, 0, 6));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://example.com/a%20b?q=1")));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ControlModifier, centreOf(view, terminal, 0, 17));
    EXPECT_EQ(opened.size(), 1u); // file: refused
    EXPECT_EQ(sent, "");

    hover(0, 8, Qt::ControlModifier);
    EXPECT_EQ(view.viewport()->cursor().shape(), Qt::PointingHandCursor);
    const int line = terminal.screen().scrollbackSize();
    EXPECT_EQ(view.hoveredLink(), (SelectionRange{{line, 4}, {line, 12}}));
}

// A link whose text reads as an address of another host: hovering names where it really
// goes, and Ctrl+click asks first, naming both hosts as plain text. A mail link loses every
// field but to, cc, subject and body.
TEST_F(TerminalViewHabitsTest, HyperlinksShowTheirTargetAndAskWhenTheTextNamesAnotherHost) {
    std::vector<QUrl> opened;
    view.setLinkOpener([&](const QUrl& url) { opened.push_back(url); });
    view.write(
        "\x1b[2J\x1b[H\x1b]8;;https://evil.example/login\x1b\\https://bank.example/login\x1b]8;;\x1b\\ "
        "\x1b]8;;mailto:help@bank.example?subject=Hi&attach=/home/me/.ssh/id_ed25519\x1b\\mail us"
        "\x1b]8;;\x1b\\ \x1b]8;;https://x.example/<b>bold</b>\x1b\\markup\x1b]8;;\x1b\\\r\n");
    waitForFrame();

    hover(0, 5, Qt::NoModifier);
    EXPECT_TRUE(view.toolTip().contains(QStringLiteral("https://evil.example/login")))
        << view.toolTip().toStdString();
    hover(0, 30, Qt::NoModifier);
    EXPECT_TRUE(view.toolTip().contains(QStringLiteral("mailto:help@bank.example")))
        << view.toolTip().toStdString();
    hover(0, 37, Qt::NoModifier); // markup in the address is shown, not obeyed
    EXPECT_TRUE(view.toolTip().contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt;")))
        << view.toolTip().toStdString();
    hover(1, 5, Qt::NoModifier);
    EXPECT_TRUE(view.toolTip().isEmpty());

    const auto question = [&]() -> QMessageBox* {
        for (QMessageBox* box : view.findChildren<QMessageBox*>())
            if (box->isVisible())
                return box;
        return nullptr;
    };
    const auto answer = [&](const QString& button) {
        QMessageBox* box = question();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_TRUE(box->text().contains(QStringLiteral("evil.example"))) << box->text().toStdString();
        EXPECT_TRUE(box->text().contains(QStringLiteral("bank.example"))) << box->text().toStdString();
        for (QAbstractButton* b : box->buttons())
            if (b->text() == button)
                b->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return question() == nullptr; }));
    };
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ControlModifier, centreOf(view, terminal, 0, 5));
    EXPECT_TRUE(opened.empty()); // asked first
    answer(QStringLiteral("Cancel"));
    EXPECT_TRUE(opened.empty());
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ControlModifier, centreOf(view, terminal, 0, 5));
    answer(QStringLiteral("Open link"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://evil.example/login")));

    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ControlModifier, centreOf(view, terminal, 0, 30));
    EXPECT_EQ(question(), nullptr);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1].toString(), QStringLiteral("mailto:help@bank.example?subject=Hi"));
    EXPECT_EQ(sent, "");
}

// The right-click menu: every entry named for assistive tools and doing what it says.
TEST_F(TerminalViewHabitsTest, ContextMenuEntriesWork) {
    for (int i = 0; i < 30; ++i)
        view.write("row " + std::to_string(i) + "\r\n");
    waitForFrame();
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    const auto openMenu = [&] {
        const QPoint at = centreOf(view, terminal, 0, 1);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view.viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(view.viewport(), &event);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        EXPECT_NE(menu, nullptr);
        return menu;
    };
    // Each entry as assistive tools reach it: by name, pressed through its action.
    const auto press = [&](QMenu* menu, const QString& name) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(menu);
        EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Terminal actions"));
        for (int i = 0; i < accessible->childCount(); ++i) {
            QAccessibleInterface* item = accessible->child(i);
            if (item->text(QAccessible::Name) == name) {
                item->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
                menu->close();
                return true;
            }
        }
        menu->close();
        return false;
    };

    QMenu* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    QStringList names;
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            names << action->text();
    EXPECT_EQ(names, QStringList({"Copy", "Paste", "Select all", "Find", "Clear scroll-back"}));
    // The keys shown beside the entries are the ones that work in the terminal.
    QStringList keys;
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            keys << action->shortcut().toString(QKeySequence::PortableText);
    EXPECT_EQ(keys, QStringList({"Ctrl+Shift+C", "Ctrl+Shift+V", "Ctrl+Shift+A", "Ctrl+Shift+F", ""}));
    EXPECT_FALSE(menu->actions().first()->isEnabled()); // nothing selected to copy
    ASSERT_TRUE(press(menu, QStringLiteral("Select all")));
    EXPECT_NE(terminal.screen().selectedText().find("row 29"), std::string::npos);

    ASSERT_TRUE(press(openMenu(), QStringLiteral("Copy")));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(QStringLiteral("row 29")));

    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    ASSERT_TRUE(press(openMenu(), QStringLiteral("Paste")));
    EXPECT_EQ(sent, "pasted");

    ASSERT_TRUE(press(openMenu(), QStringLiteral("Find")));
    EXPECT_TRUE(view.isFindOpen());
    view.closeFind();

    ASSERT_GT(terminal.screen().scrollbackSize(), 0);
    ASSERT_TRUE(press(openMenu(), QStringLiteral("Clear scroll-back")));
    EXPECT_EQ(terminal.screen().scrollbackSize(), 0);
    EXPECT_EQ(terminal.screen().screenText(terminal.rows() - 2), "row 29"); // the screen stays
}

// BEL is announced (the panel flashes its tab), at most once per interval however many
// come; the view makes no sound of its own.
TEST_F(TerminalViewHabitsTest, BellIsAnnouncedNotSounded) {
    QSignalSpy bells(&view, &TerminalView::bell);
    view.write("\a\a\a");
    EXPECT_EQ(bells.count(), 1);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock.elapsed() > TerminalView::kBellIntervalMs; }));
    view.write("\a");
    EXPECT_EQ(bells.count(), 2);
}

// Composition: the preedit shows at the cursor and is not sent; the commit is sent as
// typed text (a dead acute and "e" give "é" as UTF-8).
TEST_F(TerminalViewHabitsTest, InputMethodPreeditAndCommit) {
    EXPECT_TRUE(view.testAttribute(Qt::WA_InputMethodEnabled));
    view.write("\x1b[2J\x1b[H$ ");
    waitForFrame();
    const QImage before = view.viewport()->grab().toImage();

    QInputMethodEvent preedit(QStringLiteral("\u00b4"), {});
    QCoreApplication::sendEvent(&view, &preedit);
    EXPECT_EQ(view.preeditText(), QStringLiteral("\u00b4"));
    EXPECT_EQ(sent, "");
    EXPECT_NE(view.viewport()->grab().toImage(), before); // drawn at the cursor

    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("\u00e9"));
    QCoreApplication::sendEvent(&view, &commit);
    EXPECT_EQ(sent, "\xc3\xa9");
    EXPECT_TRUE(view.preeditText().isEmpty());

    // The input method is told where the cursor is: the cell after "$ ".
    const QRect cursor = view.inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const QPointF cell = view.cellTopLeft({terminal.screen().scrollbackSize(), 2}) + view.viewport()->pos();
    EXPECT_NEAR(cursor.left(), cell.x(), 1);
    EXPECT_NEAR(cursor.top(), cell.y(), 1);
    EXPECT_NEAR(cursor.height(), view.lineHeight(), 1);

    // Read-only: nothing composed is sent.
    sent.clear();
    view.setReadOnly(true);
    QCoreApplication::sendEvent(&view, &commit);
    EXPECT_EQ(sent, "");
}

} // namespace
} // namespace corvane::terminal
