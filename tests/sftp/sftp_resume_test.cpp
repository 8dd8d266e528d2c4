// Single-file transfers of the browser that the loss of the connection cut off, continued
// later: what stays behind (and what does not after a cancel or a refusal of the server), the
// queue's offer to resume, the question a new transfer to the same target asks, and the
// result, compared with the source byte for byte.
#include "files/sftp_browser_state.h"
#include "files/sftp_client_remote.h"
#include "files/sftp_transfers.h"
#include "sftp_test_fixture.h"

#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::test {
namespace {

constexpr qint64 kBigSize = 96LL * 1024 * 1024;

enum class Way { upload, download };

struct WayCase {
    const char* name;
    Way way;
};

const WayCase kWays[] = {{"Upload", Way::upload}, {"Download", Way::download}};

std::string wayName(const ::testing::TestParamInfo<WayCase>& info) {
    return info.param.name;
}

class SftpResumeTest : public SftpTest {
protected:
    void TearDown() override {
        transfers.reset();
        state.reset();
        remote.reset();
        m_fresh.reset();
        SftpTest::TearDown();
    }

    // A server whose SFTP side is a process of its own, and the browser's transfers on it.
    void openTransfers(const QString& serverCommand = kSftpServer) {
        open(withServer(serverCommand));
        remote = std::make_unique<SftpClientRemote>(m_client.get());
        state = std::make_unique<SftpBrowserState>(*remote, m_local.path());
        SftpTransfers::Ui ui;
        ui.notice = [this](const QString& text, bool) { notices << text; };
        ui.confirmReplaceRemote = [](const QString&) { return QtFuture::makeReadyFuture(true); };
        ui.confirmReplaceLocal = [](const QString&) { return QtFuture::makeReadyFuture(true); };
        ui.askResume = [this](const QString& question) {
            questions << question;
            return QtFuture::makeReadyFuture(answer);
        };
        transfers = std::make_unique<SftpTransfers>(*state, *remote, footer, std::move(ui));
    }

    // Where the source is and where it goes.
    QString source(Way way) const { return way == Way::upload ? localPath("big") : remotePath("big"); }
    QString target(Way way) const { return way == Way::upload ? remotePath("big") : localPath("big"); }
    // The temporary file the transfer writes next to its target.
    QString temporary(Way way) const {
        return way == Way::upload ? remote->uploadTemporaryPath(remotePath("big"))
                                  : SftpTransfers::partialDownloadPath(localPath("big"));
    }

    QFuture<void> start(Way way) {
        if (way == Way::upload)
            return transfers->uploadLocalFileStreaming(localPath("big"), remotePath("big"), true,
                                                       QStringLiteral("big"), true);
        return transfers->downloadToLocalFolder(remotePath("big"), QStringLiteral("big"));
    }

    // The bytes the running job has moved, 0 when none runs.
    qint64 runningBytes() const {
        const std::optional<SftpTransferQueue::Job> job = transfers->queue().running();
        return job ? job->bytesDone : 0;
    }

    // The last job of the queue.
    SftpTransferQueue::Job lastJob() const {
        const QList<SftpTransferQueue::Job> jobs = transfers->queue().jobs();
        return jobs.isEmpty() ? SftpTransferQueue::Job() : jobs.last();
    }

    // Starts the transfer and kills the session's SFTP server once two thirds have moved
    // (stopped first, so that nothing moves between the look and the kill); waits until the
    // transfer has ended.
    void cutMidway(Way way) {
        const qint64 server = sftpServerProcess();
        ASSERT_NE(server, 0);
        QFuture<void> running = start(way);
        ASSERT_TRUE(QTest::qWaitFor([&] { return runningBytes() >= kBigSize * 2 / 3; }, kTransferWaitMs));
        ASSERT_EQ(::kill(pid_t(server), SIGSTOP), 0);
        ASSERT_EQ(::kill(pid_t(server), SIGKILL), 0);
        ASSERT_TRUE(waitFor(running, kTransferWaitMs));
    }

    // The session's connection is still up: a new SFTP client on it, as the browser's remote.
    void newClient() {
        m_fresh = std::make_unique<SftpClient>(m_session.get());
        ASSERT_NO_THROW(await(m_fresh->opened(), kSshWaitMs));
        remote->setClient(m_fresh.get());
    }

    // Runs a transfer to its end, noting the first byte count its job reports.
    qint64 runAndNoteFirstProgress(const std::function<QFuture<void>()>& begin) {
        auto first = std::make_shared<qint64>(-1);
        QMetaObject::Connection watch =
            QObject::connect(&transfers->queue(), &SftpTransferQueue::changed, [this, first] {
                if (const qint64 bytes = runningBytes(); *first < 0 && bytes > 0)
                    *first = bytes;
            });
        QFuture<void> done = begin();
        const bool ended = QTest::qWaitFor(
            [&] {
                const SftpTransferQueue::Job job = lastJob();
                return done.isFinished() && job.state != SftpTransferQueue::State::queued &&
                       job.state != SftpTransferQueue::State::running;
            },
            kTransferWaitMs);
        QObject::disconnect(watch);
        EXPECT_TRUE(ended);
        return *first;
    }

    std::unique_ptr<SftpClientRemote> remote;
    std::unique_ptr<SftpBrowserState> state;
    SftpTransferFooter footer;
    std::unique_ptr<SftpTransfers> transfers;
    QStringList notices;
    QStringList questions;
    SftpResumeAnswer answer = SftpResumeAnswer::resume;
    std::unique_ptr<SftpClient> m_fresh;
};

class ResumeAfterCut : public SftpResumeTest, public ::testing::WithParamInterface<WayCase> {};

TEST_P(ResumeAfterCut, TheTemporaryFileStaysAndResumingFromTheQueueEndsByteIdentical) {
    const Way way = GetParam().way;
    const QByteArray data = randomBytes(kBigSize);
    writeBytes(source(way), data);
    openTransfers();
    cutMidway(way);

    const SftpTransferQueue::Job failed = lastJob();
    EXPECT_EQ(failed.state, SftpTransferQueue::State::failed);
    EXPECT_TRUE(failed.resumable);
    ASSERT_FALSE(notices.isEmpty());
    EXPECT_TRUE(notices.last().endsWith(" · Resume it from Transfers")) << notices.last().toStdString();
    EXPECT_FALSE(QFileInfo::exists(target(way)));
    const qint64 kept = QFileInfo(temporary(way)).size();
    EXPECT_GE(kept, kBigSize * 2 / 3);
    EXPECT_LT(kept, kBigSize);

    newClient();
    const qint64 first = runAndNoteFirstProgress([&] {
        EXPECT_TRUE(transfers->resumeTransfer(failed.id));
        return QtFuture::makeReadyFuture();
    });
    EXPECT_EQ(lastJob().state, SftpTransferQueue::State::done) << lastJob().error.toStdString();
    EXPECT_FALSE(transfers->queue().job(failed.id).has_value()); // the new job took its place
    // It went on from what was there: a transfer from the start reports one block first.
    EXPECT_GE(first, kBigSize / 6);
    EXPECT_LE(first, kept);
    EXPECT_TRUE(readBytes(target(way)) == data);
    EXPECT_FALSE(QFileInfo::exists(temporary(way)));
    EXPECT_TRUE(questions.isEmpty());
}

TEST_P(ResumeAfterCut, ANewTransferToTheSameTargetAsksAndResumes) {
    const Way way = GetParam().way;
    const QByteArray data = randomBytes(kBigSize);
    writeBytes(source(way), data);
    openTransfers();
    cutMidway(way);
    const qint64 kept = QFileInfo(temporary(way)).size();

    // As after a reconnect: a new client, and the user starts the same transfer again.
    newClient();
    answer = SftpResumeAnswer::resume;
    const qint64 first = runAndNoteFirstProgress([&] { return start(way); });
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions.first().startsWith("“big” was partly ")) << questions.first().toStdString();
    EXPECT_EQ(lastJob().state, SftpTransferQueue::State::done) << lastJob().error.toStdString();
    EXPECT_GE(first, kBigSize / 6);
    EXPECT_LE(first, kept);
    EXPECT_TRUE(readBytes(target(way)) == data);
    EXPECT_FALSE(QFileInfo::exists(temporary(way)));
}

INSTANTIATE_TEST_SUITE_P(Ways, ResumeAfterCut, ::testing::ValuesIn(kWays), wayName);

// ---- what a transfer finds left from an earlier try ------------------------------------------

struct LeftCase {
    const char* name;
    Way way;
    bool larger;             // the file left is larger than the source (no beginning of it)
    SftpResumeAnswer answer; // what the user answers, when asked
    bool asked;
    bool transferred; // the target ends up a copy of the source
};

const LeftCase kLeftCases[] = {
    {"UploadResumed", Way::upload, false, SftpResumeAnswer::resume, true, true},
    {"UploadStartedOver", Way::upload, false, SftpResumeAnswer::startOver, true, true},
    {"UploadNotStarted", Way::upload, false, SftpResumeAnswer::cancel, true, false},
    {"UploadLargerStartsOver", Way::upload, true, SftpResumeAnswer::resume, false, true},
    {"DownloadResumed", Way::download, false, SftpResumeAnswer::resume, true, true},
    {"DownloadStartedOver", Way::download, false, SftpResumeAnswer::startOver, true, true},
    {"DownloadNotStarted", Way::download, false, SftpResumeAnswer::cancel, true, false},
    {"DownloadLargerStartsOver", Way::download, true, SftpResumeAnswer::resume, false, true},
};

class LeftFromEarlier : public SftpResumeTest, public ::testing::WithParamInterface<LeftCase> {};

TEST_P(LeftFromEarlier, AsksWhenItCanBeContinuedAndEndsAsTheSource) {
    const LeftCase& c = GetParam();
    const QByteArray data = randomBytes(3 * 1024 * 1024 + 17);
    writeBytes(source(c.way), data);
    openTransfers();
    // A beginning of the source, with its tail made different: a resumed transfer keeps what
    // is there, one that starts over replaces it.
    QByteArray left = c.larger ? randomBytes(data.size() + 4096) : data.left(data.size() / 3);
    if (!c.larger)
        left.back() = char(~left.back());
    writeBytes(temporary(c.way), left);
    answer = c.answer;

    ASSERT_TRUE(waitFor(start(c.way), kTransferWaitMs));
    EXPECT_EQ(questions.size(), c.asked ? 1 : 0);
    if (!c.transferred) {
        EXPECT_FALSE(QFileInfo::exists(target(c.way)));
        EXPECT_EQ(readBytes(temporary(c.way)), left); // kept for later
        return;
    }
    QByteArray expected = data;
    if (c.answer == SftpResumeAnswer::resume && !c.larger)
        expected[left.size() - 1] = left.back();
    EXPECT_TRUE(readBytes(target(c.way)) == expected);
    EXPECT_FALSE(QFileInfo::exists(temporary(c.way)));
}

INSTANTIATE_TEST_SUITE_P(Cases, LeftFromEarlier, ::testing::ValuesIn(kLeftCases),
                         [](const ::testing::TestParamInfo<LeftCase>& paramInfo) {
                             return paramInfo.param.name;
                         });

// ---- a temporary file that is not this user's own ---------------------------------------------

struct ForeignCase {
    const char* name;
    Way way;
    uid_t owner; // 0: ours (we run as root), else another account
    mode_t mode;
    bool direct; // the client's own transfer with resume asked, not the browser's question
};

constexpr uid_t kOtherUser = 65534;

const ForeignCase kForeignCases[] = {
    {"UploadOtherAccounts", Way::upload, kOtherUser, 0644, false},
    {"UploadWritableByAll", Way::upload, 0, 0666, false},
    {"UploadWritableByGroup", Way::upload, 0, 0620, false},
    {"UploadOtherAccountsResumeAsked", Way::upload, kOtherUser, 0600, true},
    {"DownloadOtherAccounts", Way::download, kOtherUser, 0644, false},
    {"DownloadWritableByAll", Way::download, 0, 0666, false},
    {"DownloadWritableByGroup", Way::download, 0, 0620, false},
};

class ForeignLeftover : public SftpResumeTest, public ::testing::WithParamInterface<ForeignCase> {};

// Another account plants the beginning of a different file under the temporary name: it is
// neither offered nor continued; the target ends as the source.
TEST_P(ForeignLeftover, IsNeitherOfferedNorContinued) {
    const ForeignCase& c = GetParam();
    const QByteArray data = randomBytes(3 * 1024 * 1024 + 17);
    writeBytes(source(c.way), data);
    openTransfers();
    const QByteArray planted = QByteArray(data.size() / 3, 'X');
    writeBytes(temporary(c.way), planted);
    const QByteArray path = QFile::encodeName(temporary(c.way));
    ASSERT_EQ(::chown(path.constData(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(path.constData(), c.mode), 0);
    answer = SftpResumeAnswer::resume;

    if (c.direct) {
        SftpUploadOptions options;
        options.resume = true;
        ASSERT_NO_THROW(await(m_client->upload(source(c.way), target(c.way), {}, options), kTransferWaitMs));
    } else {
        ASSERT_TRUE(waitFor(start(c.way), kTransferWaitMs));
        EXPECT_TRUE(questions.isEmpty()) << questions.join('\n').toStdString();
    }
    EXPECT_TRUE(readBytes(target(c.way)) == data);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(target(c.way)).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

INSTANTIATE_TEST_SUITE_P(Cases, ForeignLeftover, ::testing::ValuesIn(kForeignCases),
                         [](const ::testing::TestParamInfo<ForeignCase>& paramInfo) {
                             return paramInfo.param.name;
                         });

// ---- a download never writes through a link ---------------------------------------------------

struct LinkCase {
    const char* name;
    bool resume;
    bool succeeds; // made anew in place of the link; a continued file must be one of ours
};

const LinkCase kLinkCases[] = {{"MadeAnew", false, true}, {"Continued", true, false}};

class LinkAtTheLocalFile : public SftpResumeTest, public ::testing::WithParamInterface<LinkCase> {};

// A link planted where a download writes (after any check that removed an earlier one) never
// leads the bytes to the file it names.
TEST_P(LinkAtTheLocalFile, TheFileItNamesIsNeverWritten) {
    const LinkCase& c = GetParam();
    openTransfers();
    writeBytes(remotePath("source"), "the remote file");
    writeBytes(localPath("victim"), "precious");
    const QString part = localPath(".source.part");
    std::filesystem::create_symlink(localPath("victim").toStdString(), part.toStdString());
    SftpDownloadOptions options;
    options.resume = c.resume;
    QFuture<qint64> download = m_client->download(remotePath("source"), part, {}, options);
    if (c.succeeds) {
        ASSERT_NO_THROW(await(download, kTransferWaitMs));
        EXPECT_FALSE(QFileInfo(part).isSymLink());
        EXPECT_EQ(readBytes(part), "the remote file");
    } else {
        EXPECT_EQ(errorOf(download, kTransferWaitMs).message(), QStringLiteral("The file is a link"));
    }
    EXPECT_EQ(readBytes(localPath("victim")), "precious");
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkAtTheLocalFile, ::testing::ValuesIn(kLinkCases),
                         [](const ::testing::TestParamInfo<LinkCase>& paramInfo) {
                             return paramInfo.param.name;
                         });

// ---- what leaves nothing behind --------------------------------------------------------------

class NothingLeft : public SftpResumeTest, public ::testing::WithParamInterface<WayCase> {};

TEST_P(NothingLeft, ACancelledTransferLeavesNoTemporaryFile) {
    const Way way = GetParam().way;
    writeBytes(source(way), randomBytes(kBigSize));
    openTransfers();
    QFuture<void> running = start(way);
    ASSERT_TRUE(QTest::qWaitFor([&] { return runningBytes() > 0; }, kTransferWaitMs));
    ASSERT_TRUE(transfers->cancelTransfer());
    ASSERT_TRUE(waitFor(running, kTransferWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(temporary(way)); }, kSshWaitMs));
    EXPECT_FALSE(QFileInfo::exists(target(way)));
    EXPECT_EQ(lastJob().state, SftpTransferQueue::State::cancelled);
    EXPECT_FALSE(lastJob().resumable);
    EXPECT_EQ(notices.last(), "Transfer cancelled.");
}

TEST_P(NothingLeft, ARefusalOfTheServerLeavesNoTemporaryFileAndOffersNoResume) {
    const Way way = GetParam().way;
    writeBytes(source(way), randomBytes(1024 * 1024));
    // The file opens, then every WRITE (upload) or READ (download) is refused.
    openTransfers(kSftpServer +
                  (way == Way::upload ? QStringLiteral(" -P write") : QStringLiteral(" -P read")));
    ASSERT_TRUE(waitFor(start(way), kTransferWaitMs));
    EXPECT_EQ(lastJob().state, SftpTransferQueue::State::failed);
    EXPECT_EQ(lastJob().error, "Permission denied");
    EXPECT_FALSE(lastJob().resumable);
    EXPECT_EQ(notices.last(), (way == Way::upload ? "Upload failed: " : "Download failed: ") +
                                  QStringLiteral("Permission denied"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(temporary(way)); }, kSshWaitMs));
    EXPECT_FALSE(QFileInfo::exists(target(way)));
}

INSTANTIATE_TEST_SUITE_P(Ways, NothingLeft, ::testing::ValuesIn(kWays), wayName);

} // namespace
} // namespace corvane::test
