// The transfer queue: jobs run one after another in the order given, queued and running jobs
// cancel, failures carry their reason, a job a lost connection cut off can be resumed, progress and speed
// follow the reports, and a folder transfer through it counts files and bytes and leaves nothing partial when
// cancelled.
#include "files/sftp_transfer_queue.h"
#include "support/async_wait.h"
#include "support/file_bytes.h"
#include "support/folder_remote.h"

#include <QDir>
#include <QDirIterator>
#include <QFutureWatcher>
#include <QPromise>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace corvane;
using corvane::test::FolderRemote;
using corvane::test::readBytes;
using corvane::test::writeBytes;
using State = SftpTransferQueue::State;
using Direction = SftpTransferQueue::Direction;

namespace {

// Jobs whose work the test ends by hand; cancelling one's future ends it cancelled at once.
struct ManualJobs {
    // One promise per started job, keyed by name. It is shared because the canceled handler also
    // holds it.
    std::map<QString, std::shared_ptr<QPromise<void>>> promises;
    // The progress callback the queue handed to each job, kept so a test can send reports by hand.
    std::map<QString, SftpTransferQueue::Report> reports;
    // Names in the order the queue called their start functions; this is how the tests check start
    // order and that cancelled jobs never started.
    QStringList started;
    QObject context; // owns the watchers of jobs that end otherwise than cancelled

    // Returns the Start function the queue calls when the job's turn comes. The function records
    // the start, keeps the report callback and returns the future of a fresh started promise. A
    // watcher on that future waits for the queue to cancel it, then finishes the promise so the
    // cancelled future also ends, and deletes itself; watchers of jobs that end otherwise stay
    // with context.
    SftpTransferQueue::Start job(const QString& name) {
        return [this, name](SftpTransferQueue::Report report) {
            started.append(name);
            auto promise = std::make_shared<QPromise<void>>();
            // Started before its future is returned, so the queue sees a running job until
            // succeed, fail or a cancel finishes it.
            promise->start();
            promises[name] = promise;
            reports[name] = std::move(report);
            auto* watch = new QFutureWatcher<void>(&context);
            // Without this finish a cancelled running job's future would stay unfinished, and the
            // queue would not move on to the next job.
            QObject::connect(watch, &QFutureWatcherBase::canceled, [promise, watch] {
                promise->finish();
                watch->deleteLater();
            });
            watch->setFuture(promise->future());
            return promise->future();
        };
    }
    // Finishing with no exception ends the job as done; at() throws for a name that never started,
    // so tests call it only for started jobs.
    void succeed(const QString& name) { promises.at(name)->finish(); }
    void fail(const QString& name, const QString& why) { failWith(name, RemoteFsError(why)); }
    // The exception is stored before finishing, so the queue sees the failure together with the
    // end; its type and code decide the error text and whether the job is resumable.
    template <typename E> void failWith(const QString& name, const E& error) {
        promises.at(name)->setException(std::make_exception_ptr(error));
        promises.at(name)->finish();
    }
};

// value() throws std::bad_optional_access if the queue no longer holds the id, which fails the
// test at that point.
State stateOf(const SftpTransferQueue& queue, quint64 id) {
    return queue.job(id).value().state;
}

// Enqueue starts only the first job at once. Each later job starts after its predecessor's future
// has ended, and the queue hears of that through the event loop, which is why the test spins it
// with qWaitFor.
TEST(SftpTransferQueueTest, RunsJobsOneAfterAnotherInOrder) {
    SftpTransferQueue queue;
    ManualJobs jobs;
    const quint64 a = queue.enqueue("a", Direction::upload, jobs.job("a"));
    const quint64 b = queue.enqueue("b", Direction::download, jobs.job("b"));
    const quint64 c = queue.enqueue("c", Direction::upload, jobs.job("c"));
    EXPECT_EQ(jobs.started, QStringList{"a"});
    EXPECT_EQ(queue.running()->id, a);
    // Three jobs with one running leaves two waiting; the running job is not counted.
    EXPECT_EQ(queue.moreQueuedText(), "2 more queued");

    jobs.succeed("a");
    ASSERT_TRUE(QTest::qWaitFor([&] { return jobs.started.size() == 2; }));
    EXPECT_EQ(jobs.started, (QStringList{"a", "b"}));
    EXPECT_EQ(stateOf(queue, a), State::done);
    EXPECT_EQ(stateOf(queue, b), State::running);
    EXPECT_EQ(queue.moreQueuedText(), "1 more queued");

    // The job's error text is the exception's message, and a failure does not stop the queue: c
    // starts next.
    jobs.fail("b", "Permission denied");
    ASSERT_TRUE(QTest::qWaitFor([&] { return jobs.started.size() == 3; }));
    EXPECT_EQ(stateOf(queue, b), State::failed);
    EXPECT_EQ(queue.job(b)->error, "Permission denied");
    // With nothing waiting the text is empty, not "0 more queued".
    EXPECT_EQ(queue.moreQueuedText(), QString());

    jobs.succeed("c");
    ASSERT_TRUE(QTest::qWaitFor([&] { return stateOf(queue, c) == State::done; }));
    EXPECT_FALSE(queue.running().has_value());
    // All three jobs have ended (done, failed, done), so clearing ended jobs empties the list.
    queue.clearEnded();
    EXPECT_TRUE(queue.jobs().isEmpty());
}

// cancel returns true only while the job has not ended; a second cancel of the same job returns
// false.
TEST(SftpTransferQueueTest, CancelsQueuedAndRunningJobs) {
    SftpTransferQueue queue;
    ManualJobs jobs;
    const quint64 a = queue.enqueue("a", Direction::upload, jobs.job("a"));
    const quint64 b = queue.enqueue("b", Direction::upload, jobs.job("b"));
    const quint64 c = queue.enqueue("c", Direction::upload, jobs.job("c"));

    // A queued job ends at once and never starts.
    EXPECT_TRUE(queue.cancel(b));
    EXPECT_EQ(stateOf(queue, b), State::cancelled);
    EXPECT_FALSE(queue.cancel(b));

    // A running one is asked to stop and ends cancelled once its work has ended; the next runs.
    EXPECT_TRUE(queue.cancel(a));
    // The cancel reaches the watcher's handler either at once or later through the event loop, so
    // either the cancelling flag or the final state is accepted here.
    EXPECT_TRUE(queue.job(a)->cancelling || stateOf(queue, a) == State::cancelled);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stateOf(queue, a) == State::cancelled; }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stateOf(queue, c) == State::running; }));
    // b was cancelled while queued, so it was skipped and never started.
    EXPECT_EQ(jobs.started, (QStringList{"a", "c"}));

    const quint64 d = queue.enqueue("d", Direction::upload, jobs.job("d"));
    // cancelAll reaches both the running c and the queued d.
    queue.cancelAll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stateOf(queue, c) == State::cancelled; }));
    EXPECT_EQ(stateOf(queue, d), State::cancelled);
    // Remaining posted events are processed, so a late start of d would show up in started.
    ASSERT_TRUE(corvane::test::drainPostedEvents());
    EXPECT_EQ(jobs.started, (QStringList{"a", "c"}));
    EXPECT_FALSE(queue.running().has_value());
}

// failure is the exception the job ends with; resumable is the verdict the queue is expected to
// give.
struct ResumeCase {
    const char* name;
    std::exception_ptr failure;
    bool withResume; // the job was queued with a way to resume it
    bool resumable;
};

// A job is resumable only if it was queued with a Resume and failed with an SftpError coded
// fxConnectionLost or fxNoConnection. A refusal from the server or a non-SFTP error leaves it
// failed for good.
TEST(SftpTransferQueueTest, OnlyAJobCutOffByALostConnectionIsResumableAndResumingReplacesIt) {
    const ResumeCase cases[] = {
        {"lost channel", std::make_exception_ptr(SftpError("SFTP channel closed", sftp::fxConnectionLost)),
         true, true},
        {"lost connection", std::make_exception_ptr(SftpError("Connection closed", sftp::fxNoConnection)),
         true, true},
        {"nothing to resume with",
         std::make_exception_ptr(SftpError("SFTP channel closed", sftp::fxConnectionLost)), false, false},
        {"server refused", std::make_exception_ptr(SftpError("Permission denied", sftp::fxPermissionDenied)),
         true, false},
        {"other failure", std::make_exception_ptr(RemoteFsError("No space left on device")), true, false},
    };
    for (const ResumeCase& c : cases) {
        SCOPED_TRACE(c.name);
        SftpTransferQueue queue;
        ManualJobs jobs;
        int resumed = 0;
        SftpTransferQueue::Resume resume;
        // The Resume enqueues a replacement job under the same name, as a caller would to continue
        // the transfer.
        if (c.withResume)
            resume = [&] {
                ++resumed;
                queue.enqueue("a", Direction::download, jobs.job("a again"));
            };
        const quint64 a = queue.enqueue("a", Direction::download, jobs.job("a"), resume);
        // The promise is failed directly because failWith needs a typed error, while the case
        // holds an exception_ptr.
        jobs.promises.at("a")->setException(c.failure);
        jobs.promises.at("a")->finish();
        ASSERT_TRUE(QTest::qWaitFor([&] { return stateOf(queue, a) == State::failed; }));
        EXPECT_EQ(queue.job(a)->resumable, c.resumable);

        // resume reports whether it ran the Resume. When it does, the failed job is removed, and
        // the replacement, with nothing else running, starts at once.
        EXPECT_EQ(queue.resume(a), c.resumable);
        EXPECT_EQ(resumed, c.resumable ? 1 : 0);
        if (c.resumable) {
            EXPECT_FALSE(queue.job(a).has_value()); // the new job took its place
            ASSERT_EQ(queue.jobs().size(), 1);
            EXPECT_EQ(queue.jobs().front().state, State::running);
            EXPECT_EQ(jobs.started, (QStringList{"a", "a again"}));
            EXPECT_FALSE(queue.resume(queue.jobs().front().id)); // running, not resumable
        } else {
            EXPECT_EQ(stateOf(queue, a), State::failed);
        }
    }
}

// clearEnded removes a failed job together with its Resume, so resume on its id returns false and
// the callback does not run, even though a was resumable.
TEST(SftpTransferQueueTest, ClearingEndedJobsForgetsTheirResume) {
    SftpTransferQueue queue;
    ManualJobs jobs;
    int resumed = 0;
    const quint64 a = queue.enqueue("a", Direction::upload, jobs.job("a"), [&] { ++resumed; });
    const quint64 b = queue.enqueue("b", Direction::upload, jobs.job("b"));
    jobs.failWith("a", SftpError("Connection closed", sftp::fxNoConnection));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stateOf(queue, b) == State::running; }));
    EXPECT_TRUE(queue.job(a)->resumable);
    queue.clearEnded();
    EXPECT_FALSE(queue.job(a).has_value());
    EXPECT_TRUE(queue.job(b).has_value()); // still running
    EXPECT_FALSE(queue.resume(a));
    EXPECT_EQ(resumed, 0);
}

// The clock is injected in microseconds and starts at 0, at enqueue time. Reports carry files
// done, files total, bytes done and bytes total, with an empty optional last field here.
TEST(SftpTransferQueueTest, ProgressAndSpeedFollowTheReports) {
    SftpTransferQueue queue;
    qint64 now = 0;
    queue.setClock([&] { return now; });
    ManualJobs jobs;
    const quint64 a = queue.enqueue("a", Direction::download, jobs.job("a"));
    now = 1'000'000;
    // 4,000,000 bytes one second after the start gives a first speed of 4,000,000 B/s, taken
    // without smoothing.
    jobs.reports.at("a")({2, 10, 4'000'000, 20'000'000, std::nullopt});
    auto job = queue.job(a).value();
    EXPECT_EQ(job.filesDone, 2);
    EXPECT_EQ(job.filesTotal, 10);
    EXPECT_EQ(job.bytesDone, 4'000'000);
    EXPECT_EQ(job.bytesTotal, 20'000'000);
    EXPECT_DOUBLE_EQ(job.bytesPerSecond, 4'000'000);
    // Reports closer together than a sample keep the speed; the next sample is smoothed.
    now += SftpTransferQueue::kSpeedSampleUs / 2;
    jobs.reports.at("a")({3, 10, 5'000'000, 20'000'000, std::nullopt});
    EXPECT_DOUBLE_EQ(queue.job(a)->bytesPerSecond, 4'000'000);
    // The half-sample report took no sample, so this one measures from 1 s: 2,000,000 bytes in one
    // second is 2,000,000 B/s, blended with the previous 4,000,000 by kSmoothing.
    now = 2'000'000;
    jobs.reports.at("a")({4, 10, 6'000'000, 20'000'000, std::nullopt});
    const double expected =
        SftpTransferQueue::kSmoothing * 2'000'000 + (1 - SftpTransferQueue::kSmoothing) * 4'000'000;
    EXPECT_DOUBLE_EQ(queue.job(a)->bytesPerSecond, expected);
}

// The fixture sets up a local source tree under local, a server tree under server reached through
// FolderRemote, and one queue.
class SftpTransferQueueTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(local.isValid());
        ASSERT_TRUE(server.isValid());
        ASSERT_TRUE(QDir().mkpath(local.path() + "/proj/src"));
        ASSERT_TRUE(QDir().mkpath(local.path() + "/proj/empty"));
        // File i holds 100 + i bytes of one letter, so the 40 files total 40 × 100 + (0 + … + 39)
        // = 4,780 bytes.
        for (int i = 0; i < 40; ++i)
            writeBytes(local.path() + QStringLiteral("/proj/src/f%1").arg(i),
                       QByteArray(100 + i, char('a' + i % 26)));
    }
    // Collects leftover ".upload" files anywhere under the server, hidden ones included; these are
    // uploads still under their temporary name.
    QStringList temporaryFiles() const {
        QStringList out;
        QDirIterator it(server.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            if (QString name = QFileInfo(it.next()).fileName(); name.endsWith(".upload"))
                out.append(name);
        return out;
    }
    QTemporaryDir local, server;
    // Members are destroyed in reverse order, so the queue goes first, before the remote and the
    // folders it works on.
    FolderRemote remote{server.path()};
    SftpTransferQueue queue;
};

TEST_F(SftpTransferQueueTreeTest, AFolderJobCountsFilesAndBytes) {
    const quint64 id = queue.enqueue(
        "proj", Direction::upload,
        queue.treeJob(remote, SftpTreeTransfer::Direction::upload, {local.path() + "/proj"}, "/", {}, true));
    // The wait allows 20 s because the transfer does real file work.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stateOf(queue, id) == State::done; }, 20000));
    const auto job = queue.job(id).value();
    EXPECT_EQ(job.filesDone, 40);
    EXPECT_EQ(job.filesTotal, 40);
    EXPECT_EQ(job.bytesDone, job.bytesTotal);
    // 4,780 bytes, as built in SetUp.
    EXPECT_EQ(job.bytesTotal, 40 * 100 + 39 * 40 / 2);
    // The empty folder is created on the server too, though it holds no files to count.
    EXPECT_TRUE(QFileInfo(server.path() + "/proj/empty").isDir());
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(readBytes(server.path() + QStringLiteral("/proj/src/f%1").arg(i)),
                  readBytes(local.path() + QStringLiteral("/proj/src/f%1").arg(i)));
}

TEST_F(SftpTransferQueueTreeTest, CancellingAFolderJobLeavesNothingPartial) {
    // With transfers held, every file in flight stops after its first block.
    remote.setHoldTransfers(true);
    const quint64 id = queue.enqueue(
        "proj", Direction::upload,
        queue.treeJob(remote, SftpTreeTransfer::Direction::upload, {local.path() + "/proj"}, "/", {}, true));
    // A job that ends at once, used to show the queue moves on once the cancelled folder job has
    // ended.
    const quint64 next = queue.enqueue("next", Direction::upload,
                                       [](SftpTransferQueue::Report) { return QtFuture::makeReadyFuture(); });
    // Every file in flight stops after its first block, its temporary file half written.
    ASSERT_TRUE(QTest::qWaitFor([&] { return remote.heldTransferCount() > 0; }, 20000));
    ASSERT_FALSE(temporaryFiles().isEmpty());
    EXPECT_TRUE(queue.cancel(id));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stateOf(queue, id) == State::cancelled; }, 20000));
    // The cancelled job removes its half-written temporary files, and no finished file is left in
    // src.
    EXPECT_TRUE(temporaryFiles().isEmpty()) << temporaryFiles().join(' ').toStdString();
    EXPECT_TRUE(QDir(server.path() + "/proj/src").entryList(QDir::Files).isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return stateOf(queue, next) == State::done; }));
}

TEST_F(SftpTransferQueueTreeTest, AFolderJobWithProblemsFailsNamingThem) {
    // A plain file at /proj makes creating the folder /proj fail, and the job's error names that
    // folder.
    writeBytes(server.path() + "/proj", "a file where the folder goes");
    const quint64 id = queue.enqueue(
        "proj", Direction::upload,
        queue.treeJob(remote, SftpTreeTransfer::Direction::upload, {local.path() + "/proj"}, "/", {}, true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stateOf(queue, id) == State::failed; }, 20000));
    EXPECT_TRUE(queue.job(id)->error.startsWith("Could not create folder /proj: "))
        << queue.job(id)->error.toStdString();
}

// A download whose folders are listed one at a time: the job shows what the walk has found,
// and a cancel while it walks ends the job without a further listing or any file moved.
TEST_F(SftpTransferQueueTreeTest, AFolderDownloadCountsWhatTheWalkFindsAndCancelsWhileItWalks) {
    // The server tree is /top with files f1 and f2 and folders a and b, each holding one subfolder
    // (x and y).
    for (const char* folder : {"/top/a/x", "/top/b/y"})
        ASSERT_TRUE(QDir().mkpath(server.path() + folder));
    writeBytes(server.path() + "/top/f1", "one");
    writeBytes(server.path() + "/top/f2", "two");
    const QString into = local.path() + "/into";
    ASSERT_TRUE(QDir().mkpath(into));
    // With listings held, each folder listing waits until released by its index in the held list.
    remote.setHoldListings(true);
    const quint64 id =
        queue.enqueue("top", Direction::download,
                      queue.treeJob(remote, SftpTreeTransfer::Direction::download, {"/top"}, into, {}, true));

    ASSERT_TRUE(QTest::qWaitFor([&] { return remote.heldCount() == 1; }, 20000));
    // The count includes items found so far: 1 for top. After top is listed it is 5: top, f1, f2,
    // a and b.
    EXPECT_EQ(queue.job(id)->scanned, std::optional<int>(1)); // "top" itself
    EXPECT_EQ(SftpTransferQueue::progressText(*queue.job(id)), "Scanning… 1 item");
    remote.releaseHeld(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return remote.heldCount() == 2; }, 20000)); // a and b
    EXPECT_EQ(queue.job(id)->scanned, std::optional<int>(5));
    EXPECT_EQ(SftpTransferQueue::progressText(*queue.job(id)), "Scanning… 5 items");
    // The number of listings so far, to check that none start after the cancel.
    const int listings = remote.listCalls();

    // Cancelling while the walk waits on listings only marks the job as cancelling; it ends once
    // the held listings are released.
    EXPECT_TRUE(queue.cancel(id));
    EXPECT_TRUE(queue.job(id)->cancelling);
    remote.releaseHeld(1);
    remote.releaseHeld(0); // they name x and y: neither is listed
    ASSERT_TRUE(QTest::qWaitFor([&] { return stateOf(queue, id) == State::cancelled; }, 20000));
    EXPECT_EQ(remote.listCalls(), listings);
    EXPECT_EQ(remote.heldCount(), 0);
    // Once the job has ended the scan count is cleared and the progress text no longer shows
    // scanning.
    EXPECT_EQ(queue.job(id)->scanned, std::nullopt);
    EXPECT_FALSE(SftpTransferQueue::progressText(*queue.job(id)).startsWith("Scanning"));
    // Nothing was downloaded into the target folder.
    EXPECT_TRUE(QDir(into).isEmpty());
}

} // namespace
