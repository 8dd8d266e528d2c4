// Uploads and downloads through the SFTP client against OpenSSH's SFTP server.
#include "sftp_test_fixture.h"
#include "ssh/sftp_channel.h"
#include "ssh/ssh_connection.h"

#include <atomic>
#include <cstring>

namespace corvane::test {
namespace {

// Every progress report, checked to be monotone.
struct ProgressLog {
    std::vector<qint64> values;
    SftpClient::Progress callback() {
        return [this](qint64 bytes) { values.push_back(bytes); };
    }
    bool monotone() const { return std::is_sorted(values.begin(), values.end()); }
};

// Downloads spread over the extra lanes on loopback too, while it lives.
struct DownloadsOnAllLanes {
    DownloadsOnAllLanes() { SftpChannel::setMultiLaneDownloadRoundTripNs(0); }
    ~DownloadsOnAllLanes() {
        SftpChannel::setMultiLaneDownloadRoundTripNs(SftpChannel::kMultiLaneDownloadRoundTripNs);
    }
};

struct SizeCase {
    const char* name;
    qsizetype size;
};

class SftpRoundTrip : public SftpTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SftpRoundTrip, UploadAndDownloadAreByteExactWithMonotoneProgress) {
    const qsizetype size = GetParam().size;
    open();
    const QByteArray content = randomBytes(size);
    writeBytes(localPath("source"), content);

    ProgressLog up;
    EXPECT_EQ(
        await(m_client->upload(localPath("source"), remotePath("uploaded"), up.callback()), kTransferWaitMs),
        size);
    EXPECT_TRUE(readBytes(remotePath("uploaded")) == content);
    EXPECT_TRUE(up.monotone());
    if (size > 0) {
        ASSERT_FALSE(up.values.empty());
        EXPECT_EQ(up.values.back(), size);
        EXPECT_GT(up.values.front(), 0);
    } else {
        EXPECT_TRUE(up.values.empty());
    }

    ProgressLog down;
    EXPECT_EQ(await(m_client->download(remotePath("uploaded"), localPath("downloaded"), down.callback()),
                    kTransferWaitMs),
              size);
    EXPECT_TRUE(QFileInfo::exists(localPath("downloaded")));
    EXPECT_TRUE(readBytes(localPath("downloaded")) == content);
    EXPECT_TRUE(down.monotone());
    if (size > 0) {
        ASSERT_FALSE(down.values.empty());
        EXPECT_EQ(down.values.back(), size);
    } else {
        EXPECT_TRUE(down.values.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SftpRoundTrip,
                         ::testing::Values(SizeCase{"Empty", 0}, SizeCase{"OneByte", 1},
                                           SizeCase{"OneBlock", 64 * 1024},
                                           SizeCase{"SeveralMegabytes", 24 * 1024 * 1024 + 12345}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(SftpTest, UploadReplacesALongerFile) {
    open();
    writeBytes(remotePath("target"), QByteArray(100000, 'o'));
    writeBytes(localPath("source"), "short");
    EXPECT_EQ(await(m_client->upload(localPath("source"), remotePath("target"))), 5);
    EXPECT_EQ(readBytes(remotePath("target")), QByteArray("short"));
}

TEST_F(SftpTest, SeveralTransfersInFlightTogether) {
    open();
    std::vector<QByteArray> contents;
    std::vector<QFuture<qint64>> uploads;
    for (int i = 0; i < 4; ++i) {
        contents.push_back(randomBytes(3 * 1024 * 1024 + i));
        writeBytes(localPath(QStringLiteral("s%1").arg(i)), contents.back());
        uploads.push_back(m_client->upload(localPath(QStringLiteral("s%1").arg(i)),
                                           remotePath(QStringLiteral("r%1").arg(i))));
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(await(uploads[size_t(i)], kTransferWaitMs), contents[size_t(i)].size());
    std::vector<QFuture<qint64>> downloads;
    for (int i = 0; i < 4; ++i)
        downloads.push_back(m_client->download(remotePath(QStringLiteral("r%1").arg(i)),
                                               localPath(QStringLiteral("d%1").arg(i))));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(await(downloads[size_t(i)], kTransferWaitMs), contents[size_t(i)].size());
        EXPECT_TRUE(readBytes(localPath(QStringLiteral("d%1").arg(i))) == contents[size_t(i)]);
    }
}

TEST_F(SftpTest, TransferFailuresGiveTheirText) {
    open();
    ASSERT_TRUE(QDir(m_remote.path()).mkdir("folder"));
    writeBytes(localPath("source"), "data");

    EXPECT_EQ(errorOf(m_client->download(remotePath("missing"), localPath("out"))).message(),
              QStringLiteral("No such file"));
    EXPECT_EQ(errorOf(m_client->upload(localPath("source"), remotePath("no/such/folder/file"))).message(),
              QStringLiteral("No such file"));
    // The local file's own error.
    const SftpError local = errorOf(m_client->upload(localPath("missing"), remotePath("x")));
    EXPECT_FALSE(local.message().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(remotePath("x")));
    // A folder cannot be read as a file.
    EXPECT_FALSE(errorOf(m_client->download(remotePath("folder"), localPath("out2"))).message().isEmpty());
    // The channel still serves requests afterwards.
    EXPECT_TRUE(await(m_client->stat(remotePath("folder"))).isDirectory());
}

// A sparse file of `size` bytes (reads as zeros without costing disk).
void makeSparse(const QString& path, qint64 size) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_TRUE(file.resize(size));
}

enum class Direction { upload, download };

class SftpCloseMidTransfer : public SftpTest, public ::testing::WithParamInterface<Direction> {};

TEST_P(SftpCloseMidTransfer, FailsTheTransferAndLeavesNoHang) {
    open();
    constexpr qint64 kSize = 512LL * 1024 * 1024;
    makeSparse(localPath("big"), kSize);
    makeSparse(remotePath("big"), kSize);
    // The login shell may still be reading its start-up files; only a shell that answers
    // already can show that the transfer does not hold it up.
    ASSERT_TRUE(m_probe->run("echo ready-$((1+1))", "ready-2"));

    ProgressLog progress;
    QFuture<qint64> transfer =
        GetParam() == Direction::upload
            ? m_client->upload(localPath("big"), remotePath("copy"), progress.callback())
            : m_client->download(remotePath("big"), localPath("copy"), progress.callback());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !progress.values.empty(); }, kSshWaitMs));
    m_client->close();
    const size_t reports = progress.values.size();
    EXPECT_EQ(errorOf(transfer).message(), QStringLiteral("SFTP client closed"));
    EXPECT_TRUE(m_probe->run("echo after-$((5*5))", "after-25"));
    EXPECT_EQ(progress.values.size(), reports); // nothing after close()
    EXPECT_LT(progress.values.back(), kSize);
}

INSTANTIATE_TEST_SUITE_P(Directions, SftpCloseMidTransfer,
                         ::testing::Values(Direction::upload, Direction::download), [](const auto& param) {
                             return param.param == Direction::upload ? "Upload" : "Download";
                         });

class SftpShellDuringTransfer : public SftpTest, public ::testing::WithParamInterface<Direction> {};

TEST_P(SftpShellDuringTransfer, ShellAnswersWhileALargeTransferRuns) {
    open();
    constexpr qint64 kSize = 1024LL * 1024 * 1024;
    makeSparse(localPath("big"), kSize);
    makeSparse(remotePath("big"), kSize);
    // The login shell may still be reading its start-up files; only a shell that answers
    // already can show that the transfer does not hold it up.
    ASSERT_TRUE(m_probe->run("echo ready-$((1+1))", "ready-2"));

    ProgressLog progress;
    QFuture<qint64> transfer =
        GetParam() == Direction::upload
            ? m_client->upload(localPath("big"), remotePath("copy"), progress.callback())
            : m_client->download(remotePath("big"), localPath("copy"), progress.callback());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !progress.values.empty(); }, kSshWaitMs));
    for (int i = 0; i < 3; ++i) {
        const QByteArray marker = QByteArray("shell-") + QByteArray::number(i);
        ASSERT_TRUE(m_probe->run("echo " + marker + "-$((1+1))", marker + "-2"));
        EXPECT_FALSE(transfer.isFinished()) << "the shell answered only after the transfer";
    }
    m_client->close(); // no need to move the whole gigabyte
    EXPECT_EQ(errorOf(transfer).message(), QStringLiteral("SFTP client closed"));
}

INSTANTIATE_TEST_SUITE_P(Directions, SftpShellDuringTransfer,
                         ::testing::Values(Direction::upload, Direction::download), [](const auto& param) {
                             return param.param == Direction::upload ? "Upload" : "Download";
                         });

// SFTP sessions sshd started and closed on our connection, from its log (LogLevel VERBOSE).
struct SftpSessionCount {
    int started = 0;
    int closed = 0; // shell sessions included, but the shell stays open in these tests
};

SftpSessionCount sftpSessions(const SshdFixture& sshd) {
    const QString log = sshd.log();
    return {int(log.count(QStringLiteral("Starting session: subsystem 'sftp'"))),
            int(log.count(QStringLiteral("Close session:")))};
}

struct LaneCase {
    const char* name;
    QStringList sshdConfig;
    int sftpSessions; // the client's own channel plus the extra lanes sshd let open
};

class SftpMultiLaneTransfer : public SftpTest, public ::testing::WithParamInterface<LaneCase> {};

// Large transfers run on extra SFTP channels of the connection too; where sshd refuses some
// (MaxSessions counts the shell too), they complete on the lanes that did open.
TEST_P(SftpMultiLaneTransfer, UploadAndDownloadAreByteExactWithMonotoneProgress) {
    DownloadsOnAllLanes lanes;
    SshdOptions options;
    options.extraConfig = GetParam().sshdConfig;
    open(options);
    constexpr qsizetype kSize = 64 * 1024 * 1024 + 4321;
    static_assert(kSize >= qsizetype(SftpChannel::kMultiLaneTransferSize));
    const QByteArray content = randomBytes(kSize);
    writeBytes(localPath("source"), content);

    ProgressLog up;
    EXPECT_EQ(
        await(m_client->upload(localPath("source"), remotePath("large"), up.callback()), kTransferWaitMs),
        kSize);
    EXPECT_TRUE(readBytes(remotePath("large")) == content);
    EXPECT_TRUE(up.monotone());
    ASSERT_FALSE(up.values.empty());
    EXPECT_EQ(up.values.back(), kSize);

    ProgressLog down;
    EXPECT_EQ(
        await(m_client->download(remotePath("large"), localPath("large"), down.callback()), kTransferWaitMs),
        kSize);
    EXPECT_TRUE(readBytes(localPath("large")) == content);
    EXPECT_TRUE(down.monotone());
    ASSERT_FALSE(down.values.empty());
    EXPECT_EQ(down.values.back(), kSize);

    // Every lane sshd accepted was opened; none beyond.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sftpSessions(*m_sshd).started >= GetParam().sftpSessions; },
                                kSshWaitMs));
    EXPECT_EQ(sftpSessions(*m_sshd).started, GetParam().sftpSessions);

    // The lanes are reused: another large transfer opens no new channel.
    EXPECT_EQ(await(m_client->download(remotePath("large"), localPath("again")), kTransferWaitMs), kSize);
    EXPECT_TRUE(readBytes(localPath("again")) == content);
    EXPECT_EQ(sftpSessions(*m_sshd).started, GetParam().sftpSessions);
}

INSTANTIATE_TEST_SUITE_P(
    Lanes, SftpMultiLaneTransfer,
    ::testing::Values(LaneCase{"AllLanes", {}, 1 + SftpChannel::kExtraTransferLanes},
                      LaneCase{"OneExtraLaneAllowed", {QStringLiteral("MaxSessions 3")}, 2},
                      LaneCase{"NoExtraLaneAllowed", {QStringLiteral("MaxSessions 2")}, 1}),
    [](const auto& param) { return std::string(param.param.name); });

// Every 8 bytes hold their own offset, so a block written or read at the wrong place shows.
QByteArray offsetPattern(qsizetype size) {
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype at = 0; at + 8 <= size; at += 8) {
        const quint64 value = quint64(at);
        std::memcpy(data.data() + at, &value, 8);
    }
    return data;
}

class SftpLaneLost : public SftpTest, public ::testing::WithParamInterface<Direction> {};

// An extra lane that goes away mid-transfer hands its blocks to the other lanes; the file
// still arrives whole and in place.
TEST_P(SftpLaneLost, TransferCompletesOnTheOtherLanes) {
    DownloadsOnAllLanes lanes;
    open();
    constexpr qsizetype kSize = 192 * 1024 * 1024 + 4321;
    const QByteArray content = offsetPattern(kSize);
    const bool upload = GetParam() == Direction::upload;
    writeBytes(upload ? localPath("source") : remotePath("source"), content);

    ProgressLog progress;
    QFuture<qint64> transfer =
        upload ? m_client->upload(localPath("source"), remotePath("copy"), progress.callback())
               : m_client->download(remotePath("source"), localPath("copy"), progress.callback());
    // Every lane is at work once a sixth of the file has moved.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !progress.values.empty() && progress.values.back() >= kSize / 6; }, kTransferWaitMs));
    ASSERT_EQ(sftpSessions(*m_sshd).started, 1 + SftpChannel::kExtraTransferLanes);
    // On the connection's thread: one extra lane is destroyed, failing its requests in flight.
    std::atomic<int> lost{-1};
    m_session->runOnConnection([&lost](SshConnection& connection) {
        for (SftpChannel* channel : connection.findChildren<SftpChannel*>())
            if (qobject_cast<SftpChannel*>(channel->parent()) != nullptr) {
                delete channel;
                lost = 1;
                return;
            }
        lost = 0;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return lost >= 0; }, kSshWaitMs));
    ASSERT_EQ(lost, 1);
    ASSERT_FALSE(transfer.isFinished()) << "the transfer ended before the lane went";

    EXPECT_EQ(await(transfer, kTransferWaitMs), kSize);
    EXPECT_TRUE(readBytes(upload ? remotePath("copy") : localPath("copy")) == content);
    EXPECT_TRUE(progress.monotone());
    EXPECT_EQ(progress.values.back(), kSize);
}

INSTANTIATE_TEST_SUITE_P(Directions, SftpLaneLost, ::testing::Values(Direction::upload, Direction::download),
                         [](const auto& param) {
                             return param.param == Direction::upload ? "Upload" : "Download";
                         });

// On a round trip as short as loopback's a large download stays on the client's own channel,
// where it is quicker than spread over several.
TEST_F(SftpTest, LargeDownloadOnAShortRoundTripStaysOnOneChannel) {
    open();
    constexpr qsizetype kSize = 24 * 1024 * 1024;
    static_assert(kSize >= qsizetype(SftpChannel::kMultiLaneTransferSize));
    const QByteArray content = offsetPattern(kSize);
    writeBytes(remotePath("source"), content);
    // The round trip is judged by the quickest reply; while the login shell still reads its
    // start-up files the server answers slowly, as a distant one would.
    ASSERT_TRUE(m_probe->run("echo ready-$((1+1))", "ready-2"));
    EXPECT_EQ(await(m_client->download(remotePath("source"), localPath("copy")), kTransferWaitMs), kSize);
    EXPECT_TRUE(readBytes(localPath("copy")) == content);
    EXPECT_EQ(sftpSessions(*m_sshd).started, 1);
}

TEST_F(SftpTest, ClosingTheClientMidMultiLaneDownloadClosesEveryChannel) {
    DownloadsOnAllLanes lanes;
    open();
    constexpr qint64 kSize = 512LL * 1024 * 1024;
    makeSparse(remotePath("big"), kSize);

    ProgressLog progress;
    QFuture<qint64> transfer = m_client->download(remotePath("big"), localPath("copy"), progress.callback());
    // Reads run on every lane before the client goes.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return sftpSessions(*m_sshd).started == 1 + SftpChannel::kExtraTransferLanes &&
                   !progress.values.empty();
        },
        kSshWaitMs));
    m_client->close();
    EXPECT_EQ(errorOf(transfer).message(), QStringLiteral("SFTP client closed"));
    // sshd closes each SFTP session (and the handles in it) while the connection stays up.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return sftpSessions(*m_sshd).closed == 1 + SftpChannel::kExtraTransferLanes; }, kSshWaitMs))
        << sftpSessions(*m_sshd).closed;
    EXPECT_TRUE(m_probe->run("echo still-$((2+3))", "still-5"));
    EXPECT_LT(progress.values.back(), kSize);
}

} // namespace
} // namespace corvane::test
