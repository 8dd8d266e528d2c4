// The Transfers panel: "Resume" on a job a lost connection cut off and "Clear finished",
// driven through their accessible actions.
#include "../session/accessible_controls.h"
#include "support/async_wait.h"
#include "widgets/files/sftp_transfer_queue_view.h"

#include <QPromise>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace corvane;
using State = SftpTransferQueue::State;

namespace {

// A job that ends as `end` says once the test calls it.
struct HeldJob {
    // The Start lambda captures its own copy of this shared pointer, so the future handed to the
    // queue and the test's later finish or fail act on one promise.
    std::shared_ptr<QPromise<void>> promise = std::make_shared<QPromise<void>>();
    // Builds the queue's Start callback, which ignores the Report it gets. It marks the promise
    // started when the queue runs the job and returns that promise's future.
    SftpTransferQueue::Start start() {
        return [promise = promise](const SftpTransferQueue::Report&) {
            promise->start();
            return promise->future();
        };
    }
    // Sets the exception before finishing, so the queue sees the job end with this error.
    void fail(std::exception_ptr error) {
        promise->setException(error);
        promise->finish();
    }
};

class TransferQueueViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        view = std::make_unique<SftpTransferQueueView>(queue, true, nullptr);
        view->resize(460, 420);
        view->show();
    }

    // The queue is declared before the view, so it is built first and destroyed after the view
    // that refers to it.
    SftpTransferQueue queue;
    std::unique_ptr<SftpTransferQueueView> view;
};

TEST_F(TransferQueueViewTest, ResumeShowsOnlyOnAJobCutOffByALostConnectionAndQueuesItAgain) {
    HeldJob lost, refused, again;
    int resumed = 0;
    // The last argument is the resume callback; it counts calls and enqueues a replacement
    // download driven by `again`.
    const quint64 a = queue.enqueue("big.iso", SftpTransferQueue::Direction::download, lost.start(), [&] {
        ++resumed;
        queue.enqueue("big.iso", SftpTransferQueue::Direction::download, again.start());
    });
    const quint64 b =
        queue.enqueue("notes.txt", SftpTransferQueue::Direction::upload, refused.start(), [&] { ++resumed; });
    // Job b starts only after a has ended, so the test waits for b to run before failing it.
    lost.fail(std::make_exception_ptr(SftpError("SFTP channel closed", sftp::fxConnectionLost)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue.job(b)->state == State::running; }));
    // A permission error is not a lost connection, so b must not offer Resume.
    refused.fail(std::make_exception_ptr(SftpError("Permission denied", sftp::fxPermissionDenied)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue.job(b)->state == State::failed; }));

    EXPECT_TRUE(view->resumeButtonOf(a)->isVisibleTo(view.get()));
    EXPECT_FALSE(view->resumeButtonOf(b)->isVisibleTo(view.get()));
    EXPECT_EQ(view->resumeButtonOf(a)->accessibleName(), "Resume");
    // The state label shows "Failed: " followed by the error's message.
    EXPECT_EQ(view->stateLabelOf(a)->text(), "Failed: SFTP channel closed");

    test::pressButton(view.get(), "Resume"); // a press action clicks a moment later
    ASSERT_TRUE(QTest::qWaitFor([&] { return resumed > 0; }));
    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(view->rowOf(a), nullptr); // its place goes to the new job
    // The queue now holds the failed b and the new job c; a itself is gone.
    ASSERT_EQ(queue.jobs().size(), 2);
    const quint64 c = queue.jobs().last().id;
    ASSERT_NE(view->rowOf(c), nullptr);
    EXPECT_EQ(queue.job(c)->state, State::running);
    EXPECT_FALSE(view->resumeButtonOf(c)->isVisibleTo(view.get()));
    // Ending the replacement job leaves nothing running when the fixture is torn down.
    again.promise->finish();
}

TEST_F(TransferQueueViewTest, ClearFinishedTakesEndedJobsOffAndIsOffWhileNoneEnded) {
    HeldJob first, second;
    EXPECT_FALSE(view->clearFinishedButton()->isEnabled()); // nothing at all
    const quint64 a = queue.enqueue("a.txt", SftpTransferQueue::Direction::upload, first.start());
    const quint64 b = queue.enqueue("b.txt", SftpTransferQueue::Direction::upload, second.start());
    EXPECT_FALSE(view->clearFinishedButton()->isEnabled()); // one runs, one waits
    EXPECT_EQ(view->clearFinishedButton()->accessibleName(), "Clear finished");
    // When a finishes it is done, and b starts; one ended job is enough to enable the button.
    first.promise->finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue.job(b)->state == State::running; }));
    EXPECT_TRUE(view->clearFinishedButton()->isEnabled());

    test::pressButton(view.get(), "Clear finished");
    // The press action clicks a moment later, so the test waits for a's row to go.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->rowOf(a) == nullptr; }));
    ASSERT_NE(view->rowOf(b), nullptr); // still running
    EXPECT_EQ(queue.jobs().size(), 1);
    // With only a running job left, there is nothing finished to clear.
    EXPECT_FALSE(view->clearFinishedButton()->isEnabled());
    second.promise->finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue.job(b)->state == State::done; }));
}

} // namespace
