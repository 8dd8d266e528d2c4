// What the SFTP client does when uploads fail or are cancelled, when the server's process
// stops or dies, and against a server that misbehaves on purpose.
#include "files/sftp_client_remote.h"
#include "files/sftp_tree_transfer.h"
#include "sftp_test_fixture.h"
#include "ssh/sftp_channel.h"

#include <QDirIterator>

#include <algorithm>
#include <csignal>
#include <sys/stat.h>

namespace corvane::test {
namespace {

// The no-answer timeout and the bounds, lowered while it lives.
struct ShortLimits {
    // Sets the shared channel limits on construction and restores the defaults on destruction, so
    // a test that lowers them does not carry them into later tests. It restores the defaults, not
    // whatever values were in place before.
    explicit ShortLimits(qint64 timeoutMs = SftpChannel::kNoAnswerTimeoutMs,
                         SftpChannel::Bounds bounds = SftpChannel::Bounds()) {
        SftpChannel::setNoAnswerTimeoutMs(timeoutMs);
        SftpChannel::setBounds(bounds);
    }
    ~ShortLimits() {
        SftpChannel::setNoAnswerTimeoutMs(SftpChannel::kNoAnswerTimeoutMs);
        SftpChannel::setBounds(SftpChannel::Bounds());
    }
};

// Runs the program that the CORVANE_HOSTILE_SFTP_SERVER macro names as the SFTP server, with the
// behaviour word as its argument.
SshdOptions hostile(const char* behaviour) {
    return withServer(QStringLiteral(CORVANE_HOSTILE_SFTP_SERVER " ") + QLatin1String(behaviour));
}

// Resizing a freshly truncated file extends it without writing its bytes. The ASSERTs return early
// from this void function when the file cannot be made.
void makeSparse(const QString& path, qint64 size) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_TRUE(file.resize(size));
}

class SftpHardeningTest : public SftpTest {
protected:
    // Starts uploading 1 GiB over a remote "target" that holds "the old file" and waits until
    // the server acknowledged its first bytes. Returns the sftp-server's process id; 0, with
    // a failure recorded, when there is none or the upload does not get going.
    qint64 startLargeUploadOverAnOldFile(QFuture<qint64>& upload) {
        // At 1 GiB, the upload is still running when the caller stops or kills the server.
        makeSparse(localPath("big"), 1024LL * 1024 * 1024);
        writeBytes(remotePath("target"), "the old file");
        // The process id is taken before the upload starts, so it is already known when the upload
        // is under way.
        const qint64 server = sftpServerProcess();
        if (server == 0) {
            ADD_FAILURE() << "no sftp-server process";
            return 0;
        }
        // The progress callback lives on with the returned upload after this function returns. A
        // shared counter captured by value stays valid for it, where a local captured by reference
        // would not.
        auto progressed = std::make_shared<qint64>(0);
        upload = m_client->upload(localPath("big"), remotePath("target"),
                                  [progressed](qint64 bytes) { *progressed = bytes; });
        // Waiting for reported progress makes sure the transfer is under way before the caller
        // acts on the server.
        if (!QTest::qWaitFor([&] { return *progressed > 0; }, kSshWaitMs)) {
            ADD_FAILURE() << "the upload made no progress";
            return 0;
        }
        return server;
    }

    // The names of the remote folder besides `keep`: what an upload left behind.
    QStringList leftovers(const QStringList& keep) const {
        // Hidden and system entries are included so that any file an upload left behind shows up.
        // Folders are not listed.
        QStringList names =
            QDir(m_remote.path()).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& name : keep)
            names.removeAll(name);
        return names;
    }
};

// ---- uploads replace the file in one step ---------------------------------------------------

struct ModeCase {
    // The name becomes the test's parameter name in the instantiation below.
    const char* name;
    QFile::Permissions mode;
};

class UploadKeepsMode : public SftpHardeningTest, public ::testing::WithParamInterface<ModeCase> {};

// The old file is smaller than the new content, so the check also shows that no old bytes remain.
// The leftovers check shows that the upload's temporary file did not stay in the folder.
TEST_P(UploadKeepsMode, NewContentOldPermissionsNoTemporaryFileLeft) {
    open();
    writeBytes(remotePath("target"), QByteArray(100000, 'o'));
    ASSERT_TRUE(QFile::setPermissions(remotePath("target"), GetParam().mode));
    const QByteArray content = randomBytes(300000);
    writeBytes(localPath("source"), content);

    EXPECT_EQ(await(m_client->upload(localPath("source"), remotePath("target")), kTransferWaitMs),
              content.size());
    EXPECT_TRUE(readBytes(remotePath("target")) == content);
    EXPECT_EQ(QFile::permissions(remotePath("target")), GetParam().mode);
    EXPECT_EQ(leftovers({"target"}), QStringList());
}

// The first mode is read and write for the owner only. The second adds execute for the owner and
// read and execute for the group.
INSTANTIATE_TEST_SUITE_P(Modes, UploadKeepsMode,
                         ::testing::Values(ModeCase{"OwnerOnly", QFile::ReadOwner | QFile::WriteOwner |
                                                                     QFile::ReadUser | QFile::WriteUser},
                                           ModeCase{"GroupReadableExecutable",
                                                    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                        QFile::ReadUser | QFile::WriteUser | QFile::ExeUser |
                                                        QFile::ReadGroup | QFile::ExeGroup}),
                         [](const auto& param) { return std::string(param.param.name); });

// The hostile server lacks posix-rename. The upload must still replace an existing target through
// the plain rename, and must also create a new file. The counts 8 and 7 are the lengths of
// "replaced" and "created".
TEST_F(SftpHardeningTest, WithoutPosixRenameThePlainRenameReplacesTheFileToo) {
    open(hostile("no-posix-rename"));
    const QFile::Permissions ownerOnly =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    writeBytes(remotePath("target"), QByteArray(5000, 'o'));
    ASSERT_TRUE(QFile::setPermissions(remotePath("target"), ownerOnly));
    writeBytes(localPath("source"), "replaced");
    writeBytes(localPath("other"), "created");

    EXPECT_EQ(await(m_client->upload(localPath("source"), remotePath("target"))), 8);
    EXPECT_EQ(await(m_client->upload(localPath("other"), remotePath("new"))), 7);
    EXPECT_EQ(readBytes(remotePath("target")), QByteArray("replaced"));
    EXPECT_EQ(QFile::permissions(remotePath("target")), ownerOnly);
    EXPECT_EQ(readBytes(remotePath("new")), QByteArray("created"));
    EXPECT_EQ(leftovers({"target", "new"}), QStringList());
}

// Only the folder the link points into is checked for leftovers: it must hold just "file", and the
// link must stay a link.
TEST_F(SftpHardeningTest, UploadThroughALinkReplacesTheFileItNames) {
    open();
    ASSERT_TRUE(QDir(m_remote.path()).mkdir("real"));
    writeBytes(remotePath("real/file"), "old");
    ASSERT_TRUE(QFile::link(remotePath("real/file"), remotePath("link")));
    writeBytes(localPath("source"), "new content");

    EXPECT_EQ(await(m_client->upload(localPath("source"), remotePath("link"))), 11);
    EXPECT_TRUE(QFileInfo(remotePath("link")).isSymLink());
    EXPECT_EQ(readBytes(remotePath("real/file")), QByteArray("new content"));
    EXPECT_EQ(QDir(remotePath("real")).entryList(QDir::Files | QDir::Hidden), QStringList{"file"});
}

// The upload fails, the folder and what is inside it stay, and no temporary file is left at the
// top level.
TEST_F(SftpHardeningTest, UploadThatCannotReplaceTheTargetRemovesItsTemporaryFile) {
    open();
    // A folder with something in it cannot be replaced by a file.
    ASSERT_TRUE(QDir(m_remote.path()).mkpath("target/inside"));
    writeBytes(localPath("source"), randomBytes(100000));

    EXPECT_FALSE(errorOf(m_client->upload(localPath("source"), remotePath("target"))).message().isEmpty());
    EXPECT_TRUE(QFileInfo(remotePath("target/inside")).isDir());
    EXPECT_EQ(leftovers({}), QStringList());
}

// ---- cancel -----------------------------------------------------------------------------------

enum class Direction { upload, download };

class SftpCancel : public SftpHardeningTest, public ::testing::WithParamInterface<Direction> {};

// Both a local and a remote 1 GiB file are made, so either direction runs long enough to be
// cancelled midway.
TEST_P(SftpCancel, StopsSoonRemovesTheTemporaryFileAndEndsCancelled) {
    open();
    constexpr qint64 kSize = 1024LL * 1024 * 1024;
    makeSparse(localPath("big"), kSize);
    makeSparse(remotePath("big"), kSize);
    writeBytes(remotePath("target"), "the old file");

    qint64 progressed = 0;
    // progressed is captured by reference. The test waits for the transfer to finish within this
    // scope before it reads the value.
    auto progress = [&](qint64 bytes) { progressed = bytes; };
    QFuture<qint64> transfer = GetParam() == Direction::upload
                                   ? m_client->upload(localPath("big"), remotePath("target"), progress)
                                   : m_client->download(remotePath("big"), localPath("copy"), progress);
    ASSERT_TRUE(QTest::qWaitFor([&] { return progressed > 0; }, kSshWaitMs));
    transfer.cancel();
    // The future reports cancellation right after cancel(), and still does once the transfer has
    // finished.
    EXPECT_TRUE(transfer.isCanceled());
    ASSERT_TRUE(waitFor(transfer, kSshWaitMs));
    EXPECT_TRUE(transfer.isCanceled());
    // Fewer bytes than the whole file means the transfer stopped early rather than finishing.
    EXPECT_LT(progressed, kSize);
    EXPECT_EQ(readBytes(remotePath("target")), QByteArray("the old file"));
    EXPECT_EQ(leftovers({"big", "target"}), QStringList());
    if (GetParam() == Direction::download) { // the partial file is the caller's
        EXPECT_LT(QFileInfo(localPath("copy")).size(), kSize);
    }
    // The channel serves on.
    EXPECT_EQ(await(m_client->stat(remotePath("target"))).size, std::optional<quint64>(12));
}

// Names each instance after its direction.
INSTANTIATE_TEST_SUITE_P(Directions, SftpCancel, ::testing::Values(Direction::upload, Direction::download),
                         [](const auto& param) {
                             return param.param == Direction::upload ? "Upload" : "Download";
                         });

// SftpClientRemote's upload returns a void future. Cancelling it must reach the client's upload
// beneath: the old file stays, and no temporary file is left.
TEST_F(SftpHardeningTest, CancellingTheRemoteFileSystemsUploadReachesTheClient) {
    open();
    constexpr qint64 kSize = 1024LL * 1024 * 1024;
    makeSparse(localPath("big"), kSize);
    writeBytes(remotePath("target"), "the old file");
    SftpClientRemote remote(m_client.get());

    qint64 progressed = 0;
    QFuture<void> upload =
        remote.upload(localPath("big"), remotePath("target"), [&](qint64 bytes) { progressed = bytes; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return progressed > 0; }, kSshWaitMs));
    upload.cancel();
    ASSERT_TRUE(waitFor(upload, kSshWaitMs));
    EXPECT_TRUE(upload.isCanceled());
    EXPECT_EQ(readBytes(remotePath("target")), QByteArray("the old file"));
    EXPECT_EQ(leftovers({"target"}), QStringList());
}

// ---- local files off the connection's thread ------------------------------------------------

TEST_F(SftpHardeningTest, ShellAnswersWhileAnUploadWaitsForItsLocalFile) {
    open();
    // The shell arithmetic means only an evaluated command prints "ready-2", so an echo of the
    // command line itself cannot match.
    ASSERT_TRUE(m_probe->run("echo ready-$((1+1))", "ready-2"));
    // Opening a pipe for reading waits until someone opens it for writing.
    const QString fifo = localPath("pipe");
    // The upload's open of this pipe waits until a writer opens it. Meanwhile, the shell on the
    // same session answering three times shows the connection is not held up.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QFuture<qint64> upload = m_client->upload(fifo, remotePath("target"));

    for (int i = 0; i < 3; ++i) {
        const QByteArray marker = QByteArray("waiting-") + QByteArray::number(i);
        EXPECT_TRUE(m_probe->run("echo " + marker + "-$((2+2))", marker + "-4"));
    }
    // No writer has opened the pipe yet, so the upload cannot have finished.
    EXPECT_FALSE(upload.isFinished());

    QFile writer(fifo);
    ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
    writer.write("from the pipe");
    writer.close();
    // 13 is the length of "from the pipe".
    EXPECT_EQ(await(upload, kTransferWaitMs), 13);
    EXPECT_EQ(readBytes(remotePath("target")), QByteArray("from the pipe"));
}

// ---- the server's process stops or dies -----------------------------------------------------

TEST_F(SftpHardeningTest, UploadCutByKillingTheServersProcessLeavesTheOldFileWhole) {
    open(withServer(kSftpServer));
    QFuture<qint64> upload;
    const qint64 server = startLargeUploadOverAnOldFile(upload);
    ASSERT_NE(server, 0);
    // SIGKILL ends the server mid-upload. The upload must fail, and the target keeps its old
    // content because it was never replaced.
    ASSERT_EQ(::kill(pid_t(server), SIGKILL), 0);
    EXPECT_FALSE(errorOf(upload, kTransferWaitMs).message().isEmpty());
    EXPECT_EQ(readBytes(remotePath("target")), QByteArray("the old file"));
}

TEST_F(SftpHardeningTest, StoppedServerFailsWhatWaitsAndTheUploadsTemporaryFileGoes) {
    // A 500 ms no-answer timeout, so the stopped server is given up on quickly.
    ShortLimits limits(500);
    open(withServer(kSftpServer));
    QFuture<qint64> upload;
    const qint64 server = startLargeUploadOverAnOldFile(upload);
    ASSERT_NE(server, 0);
    // SIGSTOP freezes the server without ending it. The running upload and a stat sent afterwards
    // must both fail with the timeout message.
    ASSERT_EQ(::kill(pid_t(server), SIGSTOP), 0);
    QFuture<SftpAttributes> stat = m_client->stat(remotePath("target"));
    EXPECT_EQ(errorOf(upload, kTransferWaitMs).message(),
              QStringLiteral("The SFTP server stopped answering."));
    EXPECT_EQ(errorOf(stat).message(), QStringLiteral("The SFTP server stopped answering."));
    EXPECT_EQ(readBytes(remotePath("target")), QByteArray("the old file"));

    // Once it runs again it does what was sent meanwhile: the temporary file goes.
    ASSERT_EQ(::kill(pid_t(server), SIGCONT), 0);
    // The retry loop checks for leftovers until they are gone or the wait ends. The failure
    // message lists whatever is still left.
    EXPECT_TRUE(QTest::qWaitFor([&] { return leftovers({"target"}).isEmpty(); }, kTransferWaitMs))
        << leftovers({"target"}).join(' ').toStdString();
    EXPECT_EQ(readBytes(remotePath("target")), QByteArray("the old file"));
    // The same client answers again once the server runs.
    EXPECT_EQ(await(m_client->stat(remotePath("target"))).size, std::optional<quint64>(12));
}

TEST_F(SftpHardeningTest, RequestsMadeBeforeTheVersionExchangeWaitForIt) {
    startServer(withServer(kSftpServer)); // a server that ends the session on a request before INIT
    connect();
    writeBytes(remotePath("file"), "12345");
    // Both requests are sent right after connecting, with no wait in between, so they are made
    // before the version exchange has finished.
    QFuture<SftpAttributes> stat = m_client->stat(remotePath("file"));
    QFuture<QList<SftpEntry>> list = m_client->listDirectory(m_remote.path());
    EXPECT_EQ(await(stat, kSshWaitMs).size, std::optional<quint64>(5));
    EXPECT_FALSE(await(list, kSshWaitMs).isEmpty());
}

// ---- a server that misbehaves ---------------------------------------------------------------

TEST_F(SftpHardeningTest, MalformedReplyBodiesFailTheirOwnRequest) {
    open(hostile("malformed-replies"));
    // Each request kind must fail with its own error instead of hanging or crashing.
    EXPECT_EQ(errorOf(m_client->stat("/x")).message(),
              QStringLiteral("Malformed reply from the SFTP server"));
    // Each on a client of its own: a malformed reply ends the channel.
    m_client = std::make_unique<SftpClient>(m_session.get());
    EXPECT_EQ(errorOf(m_client->listDirectory("/x")).message(),
              QStringLiteral("Malformed reply from the SFTP server"));
    m_client = std::make_unique<SftpClient>(m_session.get());
    EXPECT_EQ(errorOf(m_client->download("/x", localPath("out"))).message(),
              QStringLiteral("Malformed reply from the SFTP server"));
}

TEST_F(SftpHardeningTest, ServerThatNeverAnswersFailsTheRequestsInTime) {
    // A 300 ms timeout. Three different request kinds all fail with the same message, and the
    // shell still answering shows the session itself carries on.
    ShortLimits limits(300);
    open(hostile("silent"));
    writeBytes(localPath("source"), "data");
    QFuture<SftpAttributes> stat = m_client->stat("/x");
    QFuture<QList<SftpEntry>> list = m_client->listDirectory("/x");
    QFuture<qint64> upload = m_client->upload(localPath("source"), "/x");
    for (const QString& message :
         {errorOf(stat).message(), errorOf(list).message(), errorOf(upload).message()})
        EXPECT_EQ(message, QStringLiteral("The SFTP server stopped answering."));
    EXPECT_TRUE(m_probe->run("echo alive-$((2*3))", "alive-6"));
}

TEST_F(SftpHardeningTest, EndlessListingIsCutOff) {
    // Each set of bounds is lower than the other in one of its first two fields. Both must cut the
    // listing off with the same message.
    for (const auto& bounds : {SftpChannel::Bounds{5000, 256ull << 20, 64ull << 20},
                               SftpChannel::Bounds{1'000'000, 100'000, 64ull << 20}}) {
        ShortLimits limits(SftpChannel::kNoAnswerTimeoutMs, bounds);
        // The server and client opened on the first pass are reused on the second.
        if (!m_sshd)
            open(hostile("endless-listing"));
        EXPECT_EQ(errorOf(m_client->listDirectory("/x"), kTransferWaitMs).message(),
                  QStringLiteral("The folder listing is too long to show"));
    }
}

TEST_F(SftpHardeningTest, DownloadThatRunsFarPastItsSizeIsStopped) {
    // Only the third bound is lowered here, to 4 MiB.
    ShortLimits limits(SftpChannel::kNoAnswerTimeoutMs,
                       SftpChannel::Bounds{1'000'000, 256ull << 20, 4ull << 20});
    open(hostile("endless-file"));
    EXPECT_EQ(errorOf(m_client->download("/x", localPath("out")), kTransferWaitMs).message(),
              QStringLiteral("The file grew far past its size while it was read"));
    // The limit is 1000 bytes plus the 4 MiB bound plus one block, so the local file stops within
    // one block of where the bound applies.
    EXPECT_LE(QFileInfo(localPath("out")).size(), 1000 + (4 << 20) + qint64(SftpChannel::kBlockSize));
}

// ---- folder downloads from a server whose tree never ends -----------------------------------

struct EndlessTreeCase {
    // Each case pairs a server behaviour and a set of walk limits with the text the problems must
    // contain.
    const char* name;
    const char* behaviour;
    SftpTreeTransfer::Limits limits;
    const char* problem; // what the transfer ends with
    bool nothingMoved;   // the walk stopped before anything was transferred
};

// Sets only depth and entry count; the other limits keep their defaults.
SftpTreeTransfer::Limits treeLimits(int maxDepth, int maxEntries) {
    SftpTreeTransfer::Limits limits;
    limits.maxDepth = maxDepth;
    limits.maxEntries = maxEntries;
    return limits;
}

// The first two cases use the default limits, where depth 64 fires. The third lowers the entry
// bound to 40. The last raises both so far that only the local path length stops the walk, by
// which time some files have been downloaded.
const EndlessTreeCase kEndlessTrees[] = {
    {"FolderInEveryFolderStopsAtTheDepthBound", "endless-tree", SftpTreeTransfer::Limits(),
     "nest more than 64 levels deep", true},
    {"LinksWithChangingRealPathsStopAtTheDepthBound", "changing-links", SftpTreeTransfer::Limits(),
     "nest more than 64 levels deep", true},
    {"ManyItemsStopAtTheEntryBound", "endless-tree", treeLimits(64, 40), "they hold more than 40 items",
     true},
    // Without the other bounds the local path length ends it: deeper folders are not entered.
    {"LocalPathLengthEndsTheWalk", "endless-tree", treeLimits(1'000'000, 1'000'000),
     "its path here would be too long", false},
};

class EndlessTree : public SftpHardeningTest, public ::testing::WithParamInterface<EndlessTreeCase> {};

TEST_P(EndlessTree, TheWalkEndsWithAClearProblem) {
    const EndlessTreeCase& c = GetParam();
    open(hostile(c.behaviour));
    SftpClientRemote remote(m_client.get());
    // Deep already, so that the local path length is reached in a few hundred levels.
    QString into = localPath("into");
    // Each pass adds a slash and 200 characters, 201 bytes, until the encoded path is at least
    // 3400 bytes long.
    while (QFile::encodeName(into).size() < 3400)
        into += u'/' + QString(200, u'p');
    ASSERT_TRUE(QDir().mkpath(into));
    SftpTreeTransfer transfer(remote, SftpTreeTransfer::Direction::download, {QStringLiteral("/top")}, into,
                              {});
    transfer.setLimits(c.limits);
    // A walk stopped by a bound is reported through problems(), not by the future throwing.
    ASSERT_NO_THROW(await(transfer.start(), kTransferWaitMs));
    const QString problems = transfer.problems().join('\n');
    EXPECT_TRUE(problems.contains(QLatin1String(c.problem))) << problems.left(2000).toStdString();
    EXPECT_FALSE(transfer.progress().scanning);
    int files = 0;
    // Counts every file downloaded anywhere under into, hidden ones included.
    for (QDirIterator it(into, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();
         it.next())
        ++files;
    if (c.nothingMoved)
        EXPECT_EQ(files, 0);
    else
        EXPECT_GT(files, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, EndlessTree, ::testing::ValuesIn(kEndlessTrees),
                         [](const ::testing::TestParamInfo<EndlessTreeCase>& paramInfo) {
                             return paramInfo.param.name;
                         });

// Without bounds near, the walk down a tree that never ends shows a count that rises, and a
// cancel ends it: nothing found after, nothing downloaded, the transfer cancelled.
TEST_F(SftpHardeningTest, AnEndlessWalkCountsWhatItFindsAndCancelEndsIt) {
    open(hostile("endless-tree"));
    SftpClientRemote remote(m_client.get());
    const QString into = localPath("into");
    ASSERT_TRUE(QDir().mkpath(into));
    SftpTreeTransfer transfer(remote, SftpTreeTransfer::Direction::download, {QStringLiteral("/top")}, into,
                              {});
    // The bounds are set far out so that only the cancel ends this walk.
    transfer.setLimits(treeLimits(1'000'000, 1'000'000));
    QList<int> counts; // as the progress reports them
    // Counts are recorded only while scanning, so the list shows the walk's growth and nothing
    // reported after it.
    QObject::connect(&transfer, &SftpTreeTransfer::progressChanged, [&] {
        if (transfer.progress().scanning)
            counts.append(transfer.progress().itemsFound);
    });
    const QFuture<void> done = transfer.start();
    // The test waits first for 40 items and then for any further rise, which shows the count keeps
    // climbing rather than stopping at one value.
    ASSERT_TRUE(QTest::qWaitFor([&] { return transfer.progress().itemsFound >= 40; }, kTransferWaitMs));
    const int seen = transfer.progress().itemsFound;
    ASSERT_TRUE(QTest::qWaitFor([&] { return transfer.progress().itemsFound > seen; }, kTransferWaitMs));
    ASSERT_TRUE(transfer.progress().scanning);
    ASSERT_GE(counts.size(), 2);
    // The recorded counts never fall, and the last is above the first.
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    EXPECT_LT(counts.front(), counts.back());

    transfer.cancel();
    // The count taken right after cancel() must equal the count once the future has finished: no
    // item is found after the cancel.
    const int atCancel = transfer.progress().itemsFound;
    ASSERT_TRUE(waitFor(done, kTransferWaitMs));
    EXPECT_TRUE(done.isCanceled());
    EXPECT_FALSE(transfer.progress().scanning);
    EXPECT_EQ(transfer.progress().itemsFound, atCancel); // the walk went no further
    // A cancel is not a problem, so none is recorded, and nothing has been downloaded into the
    // folder.
    EXPECT_TRUE(transfer.problems().isEmpty()) << transfer.problems().join('\n').toStdString();
    EXPECT_TRUE(QDir(into).isEmpty());
}

TEST_F(SftpHardeningTest, StatusMessagesArePlainShortText) {
    open(hostile("hostile-status"));
    // The hostile status message is cut to exactly kMaxStatusMessageLength characters. Markup such
    // as "<b>bold</b>" stays as literal text, and no control character remains.
    const QString message = errorOf(m_client->stat("/x")).message();
    EXPECT_EQ(message.size(), sftp::kMaxStatusMessageLength);
    EXPECT_TRUE(message.contains(QStringLiteral("<b>bold</b>")));
    for (const QChar c : message)
        EXPECT_FALSE(c.category() == QChar::Other_Control) << "U+" << std::hex << int(c.unicode());
}

} // namespace
} // namespace corvane::test
