// The replace and resume questions: their texts, each way they close and the answer each gives.
#include "../session/accessible_controls.h"
#include "support/async_wait.h"
#include "support/qt_printers.h"
#include "widgets/common/bottom_sheet.h"
#include "widgets/files/sftp_replace_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace corvane;

namespace {

// Every test asks its question over a shown 800×600 window; ModalLayer animations are switched off
// for the test, and TearDown deletes the window before turning them back on, because the tests
// check layer() right after opening and right after a click without waiting for any transition.
class ReplaceDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ModalLayer::setAnimationsEnabled(false);
        window = std::make_unique<QWidget>();
        window->resize(800, 600);
        window->show();
    }
    void TearDown() override {
        window.reset();
        ModalLayer::setAnimationsEnabled(true);
    }

    // Returns the topmost ModalLayer over the test window, or null when none is open; the tests
    // treat null as proof that a question has closed.
    ModalLayer* layer() const { return ModalLayer::topmostOver(window.get()); }

    // Finds a button by its exact visible text among all descendants of the open layer and returns
    // the first match. It returns null when no layer is open or no text matches, so the tests
    // assert non-null before clicking.
    QPushButton* button(const QString& text) const {
        ModalLayer* open = layer();
        if (!open)
            return nullptr;
        for (QPushButton* candidate : open->findChildren<QPushButton*>())
            if (candidate->text() == text)
                return candidate;
        return nullptr;
    }

    // Collects the text of every QLabel under the open layer in findChildren order, or an empty
    // list with no layer; comparing whole lists checks both the order (title, then message) and
    // that no other label is present.
    QStringList labelTexts() const {
        QStringList texts;
        if (ModalLayer* open = layer())
            for (QLabel* label : open->findChildren<QLabel*>())
                texts << label->text();
        return texts;
    }

    std::unique_ptr<QWidget> window;
};

TEST_F(ReplaceDialogTest, TextsOfBothQuestions) {
    struct Case {
        // confirmReplaceRemote and confirmReplaceLocal share this signature, so one loop drives
        // both questions.
        QFuture<bool> (*ask)(QWidget*, const QString&);
        QString name;
        QString text;
    };
    // The second name carries angle-bracket tags; it must come back literally in the message, and
    // every label must be plain text so the tags are shown and not rendered.
    const Case cases[] = {
        {confirmReplaceRemote, "notes.txt",
         "A file named “notes.txt” already exists on the server. Replace it with the uploaded file?"},
        {confirmReplaceLocal, "<b>report</b>.pdf",
         "A file named “<b>report</b>.pdf” already exists in this folder. Replace it with the downloaded "
         "file?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QFuture<bool> answer = c.ask(window.get(), c.name);
        ASSERT_NE(layer(), nullptr);
        EXPECT_EQ(layer()->accessibleName(), "File already exists");
        // The expected message puts the name in curly quotes, and only its wording differs between
        // the two questions: "on the server" and "uploaded" against "in this folder" and
        // "downloaded".
        EXPECT_EQ(labelTexts(), QStringList({"File already exists", c.text}));
        for (QLabel* label : layer()->findChildren<QLabel*>())
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << "a file name is never markup";
        ASSERT_NE(button("Cancel"), nullptr);
        ASSERT_NE(button("Replace"), nullptr);
        // The "variant" property marks Replace as the filled, primary button; Cancel may carry any
        // other value, including none.
        EXPECT_EQ(button("Replace")->property("variant").toString(), "filled");
        EXPECT_NE(button("Cancel")->property("variant").toString(), "filled");
        // Each case closes with Cancel, so the next iteration starts with no layer open; waitFor
        // confirms the future actually finished.
        QTest::mouseClick(button("Cancel"), Qt::LeftButton);
        ASSERT_TRUE(test::waitFor(answer));
        EXPECT_EQ(layer(), nullptr);
    }
}

TEST_F(ReplaceDialogTest, ReplaceAnswersTrueCancelFalse) {
    const std::pair<const char*, bool> cases[] = {{"Replace", true}, {"Cancel", false}};
    for (const auto& [choice, expected] : cases) {
        SCOPED_TRACE(choice);
        QFuture<bool> answer = confirmReplaceRemote(window.get(), "a.txt");
        // The future stays unfinished until a button is chosen.
        EXPECT_FALSE(answer.isFinished());
        ASSERT_NE(button(choice), nullptr);
        QTest::mouseClick(button(choice), Qt::LeftButton);
        EXPECT_EQ(test::await(answer), expected);
        EXPECT_EQ(layer(), nullptr);
    }
}

TEST_F(ReplaceDialogTest, ClickOutsideKeepsItOpen) {
    QFuture<bool> answer = confirmReplaceLocal(window.get(), "a.txt");
    ModalLayer* open = layer();
    ASSERT_NE(open, nullptr);
    // This guards the test itself: the clicked corner must lie outside the panel, or the click
    // would not count as one outside.
    ASSERT_FALSE(open->panel()->geometry().contains(QPoint(5, 5)));
    // The two clicks land near opposite corners of the 800×600 window; processEvents then lets any
    // deferred reaction run before the checks.
    QTest::mouseClick(open, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(open, Qt::LeftButton, {}, QPoint(795, 595));
    QCoreApplication::processEvents();
    EXPECT_FALSE(answer.isFinished());
    // The same layer object is still on top, so the dialog was neither closed nor replaced.
    EXPECT_EQ(layer(), open);
    // Replace still answers true after the outside clicks, so the dialog stayed live.
    QTest::mouseClick(button("Replace"), Qt::LeftButton);
    EXPECT_TRUE(test::await(answer));
}

TEST_F(ReplaceDialogTest, EscapeAnswersFalse) {
    QFuture<bool> answer = confirmReplaceRemote(window.get(), "a.txt");
    QPushButton* cancel = button("Cancel");
    ASSERT_NE(cancel, nullptr);
    // From whichever of its controls has the keyboard, Esc reaches the dialog.
    QTest::keyClick(cancel, Qt::Key_Escape);
    EXPECT_FALSE(test::await(answer));
    EXPECT_EQ(layer(), nullptr);
}

TEST_F(ReplaceDialogTest, WindowClosingUnderItAnswersFalse) {
    QFuture<bool> answer = confirmReplaceLocal(window.get(), "a.txt");
    ASSERT_NE(layer(), nullptr);
    // Deleting the parent while the question is open finishes the future with false instead of
    // leaving it pending.
    window.reset();
    EXPECT_FALSE(test::await(answer));
}

TEST_F(ReplaceDialogTest, NoWindowAnswersFalse) {
    // With no parent window the question answers false at once.
    EXPECT_FALSE(test::await(confirmReplaceRemote(nullptr, "a.txt")));
}

TEST_F(ReplaceDialogTest, TransferConflictOffersFiveChoicesEachWithItsAnswer) {
    using A = SftpConflictAnswer;
    const std::pair<const char*, A> cases[] = {{"Replace", A::replace},
                                               {"Skip", A::skip},
                                               {"Replace all", A::replaceAll},
                                               {"Skip all", A::skipAll},
                                               {"Cancel", A::cancel}};
    for (const auto& [choice, expected] : cases) {
        SCOPED_TRACE(choice);
        // The message quotes only the last path segment, "<b>index.html", and then adds a blank
        // line and the full path. With true as the third argument the question uses the
        // server/uploaded wording.
        QFuture<A> answer = askTransferConflict(window.get(), "/srv/app/<b>index.html", true);
        ASSERT_NE(layer(), nullptr);
        EXPECT_EQ(labelTexts(),
                  QStringList({"File already exists",
                               "A file named “<b>index.html” already exists on the server. "
                               "Replace it with the uploaded file?\n\n/srv/app/<b>index.html"}));
        for (QLabel* label : layer()->findChildren<QLabel*>())
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(button("Replace")->property("variant").toString(), "filled");
        // Driven as an assistive tool would, by the button's accessible name and action.
        test::pressButton(window.get(), choice);
        EXPECT_EQ(test::await(answer), expected);
        EXPECT_EQ(layer(), nullptr);
    }
}

TEST_F(ReplaceDialogTest, ResumeQuestionOffersThreeChoicesEachWithItsAnswer) {
    using A = SftpResumeAnswer;
    const std::pair<const char*, A> cases[] = {
        {"Resume", A::resume}, {"Start over", A::startOver}, {"Cancel", A::cancel}};
    // The question text is built once, from a name, a flag and byte counts of 512 KiB and 1 MiB.
    // The labels are compared with whatever sftpResumeText returns, not with a fixed string.
    const QString question = sftpResumeText("<b>big.iso", false, 512 * 1024, 1024 * 1024);
    for (const auto& [choice, expected] : cases) {
        SCOPED_TRACE(choice);
        QFuture<A> answer = askResumeTransfer(window.get(), question);
        ASSERT_NE(layer(), nullptr);
        EXPECT_EQ(layer()->accessibleName(), "Resume transfer?");
        EXPECT_EQ(labelTexts(), QStringList({"Resume transfer?", question}));
        for (QLabel* label : layer()->findChildren<QLabel*>())
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(button("Resume")->property("variant").toString(), "filled");
        test::pressButton(window.get(), choice);
        EXPECT_EQ(test::await(answer), expected);
        EXPECT_EQ(layer(), nullptr);
    }
    // Esc, or the window going away, cancel.
    QFuture<A> escaped = askResumeTransfer(window.get(), question);
    ASSERT_NE(button("Cancel"), nullptr);
    QTest::keyClick(button("Cancel"), Qt::Key_Escape);
    EXPECT_EQ(test::await(escaped), A::cancel);
    QFuture<A> orphaned = askResumeTransfer(window.get(), question);
    window.reset();
    EXPECT_EQ(test::await(orphaned), A::cancel);
}

TEST_F(ReplaceDialogTest, TransferConflictClosedOtherwiseCancels) {
    // With false, the question uses the local wording. Esc and destroying the window both give
    // cancel, the same answer the Cancel button gives.
    QFuture<SftpConflictAnswer> answer = askTransferConflict(window.get(), "/home/me/a.txt", false);
    ASSERT_NE(button("Cancel"), nullptr);
    QTest::keyClick(button("Cancel"), Qt::Key_Escape);
    EXPECT_EQ(test::await(answer), SftpConflictAnswer::cancel);
    QFuture<SftpConflictAnswer> second = askTransferConflict(window.get(), "/home/me/a.txt", false);
    window.reset();
    EXPECT_EQ(test::await(second), SftpConflictAnswer::cancel);
}

} // namespace
