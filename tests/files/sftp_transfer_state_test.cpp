// Transfer bookkeeping: conflicts, safe names, notice texts, the footer's sampling,
// smoothing and redraw throttle with an injected clock, and the footer and row formats.
#include "files/sftp_async.h"
#include "files/sftp_format.h"
#include "files/sftp_transfer_state.h"
#include "support/async_wait.h"
#include "support/folder_remote.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace corvane;

namespace {

// Under 1024 bytes the value is a whole number of bytes; KB and MB show one decimal and GB two.
// The unit changes only at exact powers of 1024, so 1048575 shows "1024.0 KB".
TEST(FormatBytes, Table) {
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 B"},
        {512, "512 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.00 GB"},
        {1610612736, "1.50 GB"},
    };
    for (const auto& [n, text] : cases)
        EXPECT_EQ(formatBytes(n), QString::fromUtf8(text)) << n;
}

// Unlike formatBytes, MB shows two decimals and there is no larger unit, so 5 GiB shows as
// "5120.00 MB".
TEST(SftpFmtBytes, Table) {
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.00 MB"},
        {3355443, "3.20 MB"},
        {5368709120LL, "5120.00 MB"},
    };
    for (const auto& [n, text] : cases)
        EXPECT_EQ(sftpFmtBytes(n), QString::fromUtf8(text)) << n;
}

// The unit is chosen before rounding, so 1023.6 stays in bytes and rounds to "1024 B/s". KB shows
// one decimal and MB two.
TEST(SftpFmtSpeed, Table) {
    const std::pair<double, const char*> cases[] = {
        {0, "0 B/s"}, {1023.6, "1024 B/s"}, {1024, "1.0 KB/s"}, {1572864, "1.50 MB/s"}, {180, "180 B/s"},
    };
    for (const auto& [v, text] : cases)
        EXPECT_EQ(sftpFmtSpeed(v), QString::fromUtf8(text)) << v;
}

// Fractions of a second are dropped (59.9 gives "59s"). Under an hour the estimate shows minutes
// and seconds, from an hour on hours and minutes (7500 s is 2h 5m), and a negative estimate shows
// "0s".
TEST(SftpFmtEta, Table) {
    const std::pair<double, const char*> cases[] = {
        {0, "0s"},      {42, "42s"},       {59, "59s"},     {59.9, "59s"},   {60, "1m 0s"},
        {187, "3m 7s"}, {3599, "59m 59s"}, {3600, "1h 0m"}, {7500, "2h 5m"}, {-5, "0s"},
    };
    for (const auto& [d, text] : cases)
        EXPECT_EQ(sftpFmtEta(d), QString::fromUtf8(text)) << d;
}

// A transfer can resume only when both sizes are known and the partial size is above zero and not
// above the source; a partial equal to the source still counts.
TEST(SftpCanResume, Table) {
    const struct {
        std::optional<qint64> partial, source;
        bool resumable;
    } cases[] = {
        {100, 1000, true}, {1000, 1000, true},          {1001, 1000, false},
        {0, 1000, false},  {std::nullopt, 1000, false}, {100, std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sftpCanResume(c.partial, c.source), c.resumable)
            << c.partial.value_or(-1) << " of " << c.source.value_or(-1);
}

// The sizes go through formatBytes (1536 is "1.5 KB", 4096 is "4.0 KB"). The first flag picks
// upload or download, and the failure notice's last flag adds the pointer to Transfers.
TEST(SftpResumeTexts, QuestionAndFailure) {
    EXPECT_EQ(
        sftpResumeText("notes.txt", true, 1536, 4096),
        "“notes.txt” was partly uploaded before (1.5 KB of 4.0 KB). Resume where it stopped, or start over?");
    EXPECT_EQ(sftpTransferFailedNotice(false, "SFTP channel closed", true),
              "Download failed: SFTP channel closed · Resume it from Transfers");
    EXPECT_EQ(sftpTransferFailedNotice(true, "Permission denied", false), "Upload failed: Permission denied");
}

// Empty, ".", "..", any name with a slash or backslash and any name with a NUL are rejected; names
// that merely start with dots are accepted.
TEST(IsSafeRemoteName, Table) {
    const std::pair<QString, bool> cases[] = {
        {"notes.txt", true},
        {".bashrc", true},
        {"..x", true},
        {"a b", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../etc", false},
        {"a/b", false},
        {"a\\b", false},
        {QString("a") + QChar(u'\0') + "b", false},
    };
    for (const auto& [name, safe] : cases)
        EXPECT_EQ(isSafeRemoteName(name), safe) << name.toStdString();
    EXPECT_EQ(sftpUnsafeNameNotice("../x"),
              QStringLiteral("Cannot download: unsafe file name “../x” from the server."));
}

// The second argument of the upload conflict notice picks between the manual message and the Auto
// Upload message, which shows the full remote path instead of the name.
TEST(NoticeTexts, AsShown) {
    EXPECT_EQ(sftpUploadFolderConflictNotice("site", true, "/srv/site"),
              QStringLiteral("Cannot upload: a folder named “site” already exists on the server."));
    EXPECT_EQ(sftpUploadFolderConflictNotice("site", false, "/srv/site"),
              QStringLiteral("Auto Upload skipped: remote path is a folder (/srv/site)."));
    EXPECT_EQ(sftpDownloadFolderConflictNotice("docs"),
              QStringLiteral("Cannot download: “docs” is already a folder here."));
    EXPECT_EQ(sftpReplaceRemoteText("a.txt"),
              QStringLiteral(
                  "A file named “a.txt” already exists on the server. Replace it with the uploaded file?"));
    EXPECT_EQ(
        sftpReplaceLocalText("a.txt"),
        QStringLiteral(
            "A file named “a.txt” already exists in this folder. Replace it with the downloaded file?"));
}

// Real entries in a temporary folder are statted through FolderRemote, so the conflict comes from
// actual attributes; a symbolic link to a folder counts as a folder.
TEST(RemoteConflict, FromARealStat) {
    QTemporaryDir server;
    ASSERT_TRUE(QDir().mkpath(server.path() + "/folder"));
    QFile f(server.path() + "/file.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    ASSERT_TRUE(QFile::link(server.path() + "/folder", server.path() + "/folder_link"));
    test::FolderRemote remote(server.path());
    const std::pair<const char*, SftpRemoteConflict> cases[] = {
        {"/folder", SftpRemoteConflict::directory},
        {"/folder_link", SftpRemoteConflict::directory}, // stat follows links
        {"/file.txt", SftpRemoteConflict::file},
        {"/missing", SftpRemoteConflict::none},
    };
    for (const auto& [path, conflict] : cases) {
        QFuture<SftpAttributes> statted = remote.stat(QString::fromUtf8(path));
        // ASSERT ends this test if the stat did not finish.
        ASSERT_TRUE(test::waitFor(statted));
        EXPECT_EQ(remoteConflictOf(takeOutcome(statted).value), conflict) << path;
    }
}

// The footer reads time from nowUs, so tests move the clock by assigning it; it starts at 1 s
// rather than 0.
class FooterTest : public ::testing::Test {
protected:
    qint64 nowUs = 1'000'000;
    SftpTransferFooter footer{[this] { return nowUs; }};
};

// Beginning counts as a paint at the current time, and no speed sample exists yet.
TEST_F(FooterTest, BeginShowsTheFooterWithFreshFields) {
    EXPECT_FALSE(footer.shown());
    const quint64 id = footer.xferBegin("Uploading", "a.bin", 4096);
    EXPECT_TRUE(footer.shown());
    EXPECT_NE(id, 0u);
    EXPECT_EQ(footer.titleLine(), "Uploading a.bin");
    EXPECT_TRUE(footer.isUpload());
    EXPECT_EQ(footer.xferDone(), 0);
    EXPECT_EQ(footer.xferTotal(), std::optional<qint64>(4096));
    EXPECT_EQ(footer.xferSpeed(), 0.0);
    EXPECT_FALSE(footer.xferSampleAt().has_value());
    EXPECT_EQ(footer.xferPaintAt(), std::optional<qint64>(nowUs));
}

// The footer takes a speed sample once at least 40 ms have passed since the last one, redraws once
// 90 ms have passed since the last paint, and blends each new rate in with weight 0.18.
TEST_F(FooterTest, SamplingSmoothingAndRedrawThrottle) {
    const quint64 id = footer.xferBegin("Downloading", "big.iso", 10 * 1048576);
    EXPECT_FALSE(footer.isUpload());
    const qint64 t0 = nowUs;

    // First report: the first sample, no speed yet; 0 ms since the begin's paint.
    EXPECT_FALSE(footer.xferProgress(id, 0, std::nullopt));
    // The first report sets the sample point at t0 with 0 bytes; it is 0 ms since the begin's
    // paint, so no redraw.
    EXPECT_EQ(footer.xferSampleAt(), std::optional<qint64>(t0));
    EXPECT_EQ(footer.xferSampleBytes(), std::optional<qint64>(0));
    EXPECT_EQ(footer.xferSpeed(), 0.0);

    // 39.999 ms later: too soon to sample, too soon to redraw; the count still moves.
    nowUs = t0 + 39'999;
    EXPECT_FALSE(footer.xferProgress(id, 1000, std::nullopt));
    EXPECT_EQ(footer.xferSpeed(), 0.0);
    EXPECT_EQ(footer.xferSampleBytes(), std::optional<qint64>(0));
    EXPECT_EQ(footer.xferDone(), 1000);

    // 89.999 ms after the begin: a sample (≥ 40 ms) but still no redraw.
    nowUs = t0 + 89'999;
    EXPECT_FALSE(footer.xferProgress(id, 2000, std::nullopt));
    // 2000 bytes in 0.089999 s is about 22,222 B/s; blended with a previous speed of 0 this gives
    // 0.18 of it, about 4,000 B/s.
    EXPECT_NEAR(footer.xferSpeed(), 0.18 * 2000 / 0.089999, 1e-6);

    // At 90 ms: the redraw, and the paint time moves.
    nowUs = t0 + 90'000;
    // Exactly 90 ms after the begin's paint the report asks for a redraw.
    EXPECT_TRUE(footer.xferProgress(id, 2000, std::nullopt));
    EXPECT_EQ(footer.xferPaintAt(), std::optional<qint64>(nowUs));

    // One second after the previous sample, 5 MiB done: the moving average.
    const double before = footer.xferSpeed();
    // From the sample at 89.999 ms, 5 MiB − 2000 bytes in one second; a total passed with the
    // report replaces the stored one.
    nowUs = t0 + 89'999 + 1'000'000;
    EXPECT_TRUE(footer.xferProgress(id, 5 * 1048576, 10 * 1048576));
    EXPECT_NEAR(footer.xferSpeed(), 0.82 * before + 0.18 * (5 * 1048576 - 2000), 1e-6);
    EXPECT_EQ(footer.xferTotal(), std::optional<qint64>(10 * 1048576));
}

TEST_F(FooterTest, StatusAndByteLinesForEachTotalCase) {
    // Known total with an estimate: 5 MiB of 10 MiB after one second at 5 MiB/s gives
    // a smoothed 0.18 × 5 MiB/s.
    quint64 id = footer.xferBegin("Uploading", "a", 10 * 1048576);
    footer.xferProgress(id, 0, std::nullopt);
    nowUs += 1'000'000;
    footer.xferProgress(id, 5 * 1048576, std::nullopt);
    EXPECT_EQ(footer.statusLine(), QStringLiteral("921.6 KB/s · 5.00 MB remaining · ~6s left"));
    EXPECT_EQ(footer.byteLine(), "5.00 MB / 10.00 MB");
    EXPECT_EQ(footer.barFraction(), std::optional<double>(0.5));
    footer.xferClear();

    // Slow: 180 B/s is at most 256, so no estimate.
    id = footer.xferBegin("Uploading", "a", 1000);
    footer.xferProgress(id, 0, std::nullopt);
    nowUs += 1'000'000;
    footer.xferProgress(id, 1000, std::nullopt);
    EXPECT_EQ(footer.statusLine(), QStringLiteral("180 B/s · 0 B remaining"));
    footer.xferClear();

    // An estimate of seven days or more is left out.
    id = footer.xferBegin("Downloading", "huge", 1'000'000'000'000LL);
    footer.xferProgress(id, 0, std::nullopt);
    nowUs += 1'000'000;
    footer.xferProgress(id, 5 * 1048576, std::nullopt);
    EXPECT_EQ(footer.statusLine(), QStringLiteral("921.6 KB/s · 953669.32 MB remaining"));
    footer.xferClear();

    // More done than the total: nothing remaining, a full bar.
    id = footer.xferBegin("Downloading", "grew", 100);
    footer.xferProgress(id, 150, std::nullopt);
    EXPECT_EQ(footer.statusLine(), QStringLiteral("0 B/s · 0 B remaining"));
    EXPECT_EQ(footer.barFraction(), std::optional<double>(1.0));
    footer.xferClear();

    // A zero-byte file.
    footer.xferBegin("Uploading", "empty", 0);
    EXPECT_EQ(footer.statusLine(), QStringLiteral("0 B/s · 0 B transferred"));
    EXPECT_EQ(footer.byteLine(), "0 B");
    EXPECT_EQ(footer.barFraction(), std::optional<double>(1.0));
    footer.xferClear();

    // A size the server does not report.
    id = footer.xferBegin("Downloading", "unknown", std::nullopt);
    footer.xferProgress(id, 1536, std::nullopt);
    EXPECT_EQ(footer.statusLine(), QStringLiteral("0 B/s · 1.5 KB transferred"));
    EXPECT_EQ(footer.byteLine(), "1.5 KB");
    EXPECT_EQ(footer.barFraction(), std::nullopt);
}

// The latest xferBegin owns the footer and reports under an older id are dropped. xferClear takes
// no id: any transfer that ends hides the footer, and later reports from the owner do not show it
// again.
TEST_F(FooterTest, OnlyTheOwnerUpdatesAndTheFirstToFinishHidesIt) {
    const quint64 first = footer.xferBegin("Downloading", "one", 100);
    const quint64 second = footer.xferBegin("Downloading", "two", 200);
    EXPECT_NE(first, second);
    EXPECT_EQ(footer.titleLine(), "Downloading two");

    nowUs += 100'000;
    EXPECT_FALSE(footer.xferProgress(first, 90, 100)); // lost the footer: dropped
    EXPECT_EQ(footer.xferDone(), 0);
    EXPECT_EQ(footer.xferTotal(), std::optional<qint64>(200));
    EXPECT_TRUE(footer.xferProgress(second, 50, 200));
    EXPECT_EQ(footer.xferDone(), 50);

    footer.xferClear(); // the first transfer ends
    EXPECT_FALSE(footer.shown());
    nowUs += 100'000;
    EXPECT_FALSE(footer.xferProgress(second, 150, 200)); // does not bring it back
    EXPECT_FALSE(footer.shown());
    EXPECT_EQ(footer.xferDone(), 0);
    EXPECT_EQ(footer.xferTotal(), std::nullopt);
}

TEST(SftpScanningText, Table) {
    // Counts use comma thousands separators, and 1 takes the singular "item".
    const std::pair<int, const char*> cases[] = {
        {0, "Scanning… 0 items"},
        {1, "Scanning… 1 item"},
        {2, "Scanning… 2 items"},
        {1234, "Scanning… 1,234 items"},
        {250000, "Scanning… 250,000 items"},
    };
    for (const auto& [items, text] : cases)
        EXPECT_EQ(sftpScanningText(items), QString::fromUtf8(text)) << items;
}

// The fourth argument of xferProgress is the scan count. While one is given, the status shows it
// and there is no bar, and the redraw throttle still applies. The first report without a count
// redraws at once, even 10 ms after the last paint.
TEST_F(FooterTest, WhileScanningTheCountStandsForSpeedAndBarAndItsEndIsDrawnAtOnce) {
    const quint64 id = footer.xferBegin("Downloading", "photos", std::nullopt);
    nowUs += 100'000;
    EXPECT_TRUE(footer.xferProgress(id, 0, 0, 1));
    EXPECT_EQ(footer.statusLine(), "Scanning… 1 item");
    EXPECT_EQ(footer.barFraction(), std::nullopt);
    nowUs += 10'000; // within the redraw throttle
    EXPECT_FALSE(footer.xferProgress(id, 0, 4096, 1234));
    EXPECT_EQ(footer.statusLine(), "Scanning… 1,234 items"); // shown with the next redraw
    EXPECT_EQ(footer.barFraction(), std::nullopt);
    nowUs += 10'000;
    EXPECT_TRUE(footer.xferProgress(id, 0, 4096)); // the walk ended: redrawn at once
    EXPECT_EQ(footer.xferScanned(), std::nullopt);
    EXPECT_EQ(footer.statusLine(), "0 B/s · 4.0 KB remaining");
    EXPECT_EQ(footer.barFraction(), std::optional<double>(0.0));

    // A count never carries over to the next transfer.
    nowUs += 100'000;
    // 100 ms on, a report with a count redraws; the next xferBegin clears the count.
    EXPECT_TRUE(footer.xferProgress(id, 0, 4096, 9));
    footer.xferBegin("Downloading", "more", std::nullopt);
    EXPECT_EQ(footer.xferScanned(), std::nullopt);
    EXPECT_EQ(footer.statusLine(), "0 B/s · 0 B transferred");
}

} // namespace
