// Auto Upload on real temporary folders: the local tree is watched for real, and the
// "server" is a second folder served through the browser's RemoteFileSystem interface.
#include "auto_upload_support.h"
#include "files/sftp_auto_upload.h"
#include "files/sftp_browser_state.h"
#include "session/accessible_controls.h"
#include "support/async_wait.h"
#include "support/folder_remote.h"
#include "support/qt_printers.h"
#include "widgets/common/elided_label.h"
#include "widgets/files/auto_upload_switch_row.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLayout>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace corvane::test {
namespace {

// Tests Auto Upload against temporary folders. A FolderRemote serves a second folder as the
// server, RecordingRemote records its mkdir calls and can hold them, and StreamingUpload can hold
// upload calls before they start. The path helpers posixDirname, mapScopedLocalToRemote and
// isAutoUploadIgnored are checked as plain functions. The fixture opens a browser at local/site
// and /srv/site, builds SftpAutoUpload and its AutoUploadSwitchRow, and drives them by clicking
// the switch. Timing tests install ManualClock so quiet times end only when the test advances it.
// Other tests shorten the quiet time to 150 ms or stretch it to a minute so nothing fires.
constexpr int kShortDebounceMs = 150;
// This is the upper bound for any wait on the real watch or an upload, so a stuck test fails
// instead of hanging.
constexpr int kUploadWaitMs = 20000;
// This is the switch row's subtitle while Auto Upload is off, compared whole in several tests.
const QString kScopeHint = QStringLiteral(
    "Scoped to the current local folder when turned on; leaving that folder tree turns this off.");

void writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    // An ASSERT in a void helper returns only from the helper. The failure is still recorded and
    // the calling test keeps running.
    ASSERT_EQ(file.write(data), data.size());
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // The function returns an empty array when the file cannot be opened, so a missing server file
    // compares unequal to any expected contents.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Writes a whole file the way a program saves it, stamped with `when` as its time of last
// change before it is closed (the closing is what the watch reports).
void saveAt(const QString& path, const QByteArray& data, const QDateTime& when) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(data), data.size());
    // The data is flushed before the time is set, so pending bytes reaching the file afterwards do
    // not move the modification time past `when`.
    ASSERT_TRUE(file.flush());
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

// A clock the test moves on itself: its timers run out only inside advance(), in the order
// they fall due, each at its own time.
class ManualClock : public SftpAutoUpload::Clock {
public:
    // The time is the real start instant plus the milliseconds moved on so far, so now() changes
    // only inside advance().
    QDateTime now() const override { return m_start.addMSecs(m_elapsed); }
    void callAfter(int ms, QObject* context, std::function<void()> fn) override {
        // A timer is only stored here and nothing runs until advance(). The order number keeps
        // timers due at the same instant in the order they were set.
        m_timers.push_back({m_elapsed + ms, m_nextOrder++, context, std::move(fn)});
    }
    // Moves time on by `ms`, running every timer that falls due on the way.
    void advance(qint64 ms) {
        const qint64 until = m_elapsed + ms;
        for (;;) {
            // Each round picks the earliest timer again rather than sorting once, because a
            // callback may add a timer that falls due before `until`.
            const auto due =
                std::min_element(m_timers.begin(), m_timers.end(), [](const Timer& a, const Timer& b) {
                    // When two timers share a due time, the one set first wins.
                    return std::pair(a.at, a.order) < std::pair(b.at, b.order);
                });
            if (due == m_timers.end() || due->at > until)
                break;
            Timer timer = std::move(*due);
            m_timers.erase(due);
            // While a timer runs, time stands at its due instant, so a timer set from inside it
            // counts from there. For example, 100 ms set at 2000 is due at 2100.
            m_elapsed = timer.at;
            // A timer whose context object is gone is removed without running, as Qt drops a timer
            // call tied to a destroyed object.
            if (timer.context)
                timer.fn();
        }
        // Time reaches `until` even when no timer fell due. For example, advance(2499) from 0
        // leaves now() 2499 ms after the start.
        m_elapsed = until;
    }

private:
    struct Timer {
        qint64 at;
        quint64 order;
        QPointer<QObject> context;
        std::function<void()> fn;
    };
    const QDateTime m_start = QDateTime::currentDateTime();
    qint64 m_elapsed = 0;
    quint64 m_nextOrder = 0;
    std::vector<Timer> m_timers;
};

// 0040755 is the POSIX directory type bit with mode 755, which makes openRemote step into the
// entry as a folder.
RemoteEntry remoteFolder(const QString& name) {
    RemoteEntry entry;
    entry.name = name;
    entry.attrs.permissions = 0040755;
    return entry;
}

// posixDirname and the local-to-remote mapping.
struct DirnameCase {
    QString path;
    QString dirname;
};
class PosixDirname : public ::testing::TestWithParam<DirnameCase> {};
TEST_P(PosixDirname, Folder) {
    EXPECT_EQ(posixDirname(GetParam().path), GetParam().dirname);
}
// The root stays /, a top-level name gives /, and a bare name or the empty string gives /. A
// trailing slash counts as an empty last name, so /srv/site/ gives /srv/site, and a relative path
// keeps its relative folder.
INSTANTIATE_TEST_SUITE_P(Cases, PosixDirname,
                         ::testing::Values(DirnameCase{"/", "/"}, DirnameCase{"/srv", "/"},
                                           DirnameCase{"/srv/site/css/main.css", "/srv/site/css"},
                                           DirnameCase{"/srv/site/", "/srv/site"},
                                           DirnameCase{"main.css", "/"}, DirnameCase{"site/main.css", "site"},
                                           DirnameCase{"", "/"}));

struct MappingCase {
    PathStyle style;
    QString localPath;
    std::optional<QString> localRoot;
    std::optional<QString> remoteRoot;
    std::optional<QString> expected;
};
class ScopedMapping : public ::testing::TestWithParam<MappingCase> {};
TEST_P(ScopedMapping, RemotePath) {
    const MappingCase& c = GetParam();
    // Relative local paths resolve against this folder, which is why "site/a.txt" falls under the
    // root /cwd/site.
    const QString current =
        c.style == PathStyle::windows ? QStringLiteral("C:\\cwd") : QStringLiteral("/cwd");
    EXPECT_EQ(mapScopedLocalToRemote(c.localPath, c.localRoot, c.remoteRoot, current, c.style), c.expected);
}
// Windows paths match drive and folder names whatever the case or slash kind, and another drive
// gives nothing. POSIX paths are normalised, so ./ and .. are resolved and a trailing slash on the
// root is ignored. They are compared by whole folder names, so /work/site2 is outside /work/site.
// The root itself, any path outside it, or a missing root on either side gives nullopt.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScopedMapping,
    ::testing::Values(
        MappingCase{PathStyle::windows, "C:\\work\\site\\css\\main.css", "C:\\work\\site", "/srv/site",
                    "/srv/site/css/main.css"},
        MappingCase{PathStyle::windows, "c:/WORK/site/index.html", "C:\\work\\site", "/srv/site",
                    "/srv/site/index.html"},
        MappingCase{PathStyle::windows, "D:\\work\\site\\a.txt", "C:\\work\\site", "/srv/site", std::nullopt},
        MappingCase{PathStyle::posix, "/work/site/css/main.css", "/work/site", "/srv/site",
                    "/srv/site/css/main.css"},
        MappingCase{PathStyle::posix, "/work/site/./css/../a.txt", "/work/site/", "/", "/a.txt"},
        // A backslash is part of a name here, not a separator.
        MappingCase{PathStyle::posix, "/work/site/a\\b.txt", "/work/site", "/srv", "/srv/a\\b.txt"},
        MappingCase{PathStyle::posix, "/work/site", "/work/site", "/srv/site", std::nullopt},
        MappingCase{PathStyle::posix, "/work/site2/a.txt", "/work/site", "/srv/site", std::nullopt},
        MappingCase{PathStyle::posix, "/work/a.txt", "/work/site", "/srv/site", std::nullopt},
        MappingCase{PathStyle::posix, "site/a.txt", "/cwd/site", "/srv", "/srv/a.txt"},
        MappingCase{PathStyle::posix, "/work/site/a.txt", std::nullopt, "/srv/site", std::nullopt},
        MappingCase{PathStyle::posix, "/work/site/a.txt", "/work/site", std::nullopt, std::nullopt}));

// A browser over a local folder "site" and a server folder /srv/site, Auto Upload on it,
// its switch row, and the notices shown.
class AutoUploadTest : public ::testing::Test {
protected:
    // Only the folders are made here. Each test builds the browser through openBrowser, so it can
    // pick the local folder or change it first.
    void SetUp() override {
        ASSERT_TRUE(m_tmp.isValid());
        m_localRoot = m_tmp.path() + "/local/site";
        m_serverRoot = m_tmp.path() + "/server";
        ASSERT_TRUE(QDir().mkpath(m_localRoot));
        ASSERT_TRUE(QDir().mkpath(m_serverRoot + "/srv/site"));
    }
    void TearDown() override {
        // The switch row and Auto Upload refer to the browser, and the upload's transfers were
        // attached to it, so all of them are released before the browser.
        m_row.reset();
        m_auto.reset();
        m_upload.detach(); // the browser's transfers go with the browser
        m_browser.reset();
    }

    // Builds the browser showing `localFolder` and the server's /srv/site.
    void openBrowser(const QString& localFolder) {
        // The browser walks to /srv/site as the user would, and Auto Upload is built only
        // afterwards so its remote root is that folder.
        m_browser = std::make_unique<SftpBrowserState>(m_remote, localFolder);
        m_upload.attach(*m_browser);
        ASSERT_NO_THROW(await(m_browser->loadLocal()));
        ASSERT_NO_THROW(await(m_browser->openRemote(remoteFolder("srv"))));
        ASSERT_NO_THROW(await(m_browser->openRemote(remoteFolder("site"))));
        ASSERT_EQ(m_browser->remotePath(), "/srv/site");
        m_auto = std::make_unique<SftpAutoUpload>(
            *m_browser, m_remote,
            [this](const QString& local, const QString& remote, const QString& name) {
                return m_upload(local, remote, name);
            },
            [this](const QString& text) { m_notices.append(text); });
        // 150 ms keeps real timers quick. Timing tests replace this value and the clock.
        m_auto->setDebounceMs(kShortDebounceMs);
        m_row = std::make_unique<AutoUploadSwitchRow>(*m_auto);
        // A fixed 400-pixel width and an activated layout give the subtitle label a real width,
        // which the line-cutting test measures.
        m_row->resize(400, m_row->sizeHint().height());
        m_row->layout()->activate();
    }
    void openBrowser() { openBrowser(m_localRoot); }

    // Turns Auto Upload on or off the way the user does; once on, waits until the watch has
    // taken in the whole tree.
    void clickSwitch() {
        m_row->switchButton()->click();
        // Only turning on needs the wait: the watch walks the tree on the event loop after the
        // click returns, so a file written earlier could go unseen.
        if (m_auto->autoUploadEnabled()) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return m_auto->watchReady(); }, kUploadWaitMs));
        }
    }

    QString local(const QString& relative) const { return m_localRoot + '/' + relative; }
    // Server paths are absolute remote paths, so the disk path is the server folder followed by
    // the remote path as it stands.
    QString server(const QString& remotePath) const { return m_serverRoot + remotePath; }

    bool waitForUploaded(const QString& remotePath) {
        // uploaded is the list RecordingRemote fills when an upload completes without error,
        // shared through StreamingUpload.
        return QTest::qWaitFor([&] { return m_upload.uploaded.contains(remotePath); }, kUploadWaitMs);
    }
    // Nothing waiting, nothing creating folders or uploading.
    bool waitUntilIdle() {
        return QTest::qWaitFor(
            [&] {
                return m_auto->pendingPaths().isEmpty() && m_auto->inFlightPaths().isEmpty() &&
                       !m_upload.busy();
            },
            kUploadWaitMs);
    }
    // Writes a file and waits until it has been uploaded and everything has settled: changes
    // made before it were reported first, so whatever they caused has happened by then.
    void uploadMarker() {
        writeFile(local("marker.txt"), "marker");
        ASSERT_TRUE(waitForUploaded("/srv/site/marker.txt"));
        ASSERT_TRUE(waitUntilIdle());
    }
    // Counts the saves of `path` that the watch reports (it reports a save when the file is
    // closed); Auto Upload has seen each one by the time it is counted.
    void countSaves(const QString& path) {
        // The connection has m_auto as its context, so counting stops when Auto Upload is
        // destroyed.
        QObject::connect(m_auto->autoUploadWatch(), &FolderWatch::event, m_auto.get(),
                         [this, path](const FolderWatchEvent& e) {
                             // A bool adds as 0 or 1, so only modified events for exactly this
                             // path are counted.
                             m_savesSeen += e.kind == FolderWatchEvent::Kind::modified && e.path == path;
                         });
    }
    QStringList uploadedLocalFiles() const {
        QStringList out;
        for (const auto& call : m_upload.calls)
            out.append(call.localFilePath);
        return out;
    }

    QTemporaryDir m_tmp;
    QString m_localRoot;
    QString m_serverRoot;
    // Members are built in declaration order: the temporary folder first, then the folder server
    // inside it, the recording layer over that, and the upload over the recording layer, each
    // needing the one before.
    FolderRemote m_folderRemote{m_tmp.path() + "/server"};
    RecordingRemote m_remote{m_folderRemote};
    QStringList m_notices;
    // The clock is unused until a test calls setClock. From then on, only advance() ends quiet
    // times.
    ManualClock m_clock;
    int m_savesSeen = 0;
    StreamingUpload m_upload{m_remote, [this](const QString& text) { m_notices.append(text); }};
    std::unique_ptr<SftpBrowserState> m_browser;
    std::unique_ptr<SftpAutoUpload> m_auto;
    std::unique_ptr<AutoUploadSwitchRow> m_row;
};

TEST_F(AutoUploadTest, SwitchingOnFixesBothFoldersAndShowsTheScope) {
    openBrowser();
    EXPECT_EQ(m_row->titleText(), "Auto Upload OFF");
    EXPECT_EQ(m_row->subtitleText(), kScopeHint);
    EXPECT_EQ(m_row->switchButton()->accessibleName(), "Auto Upload OFF");

    // The test requires at least one changed signal, not an exact count, since turning on may
    // report more than one change.
    QSignalSpy changed(m_auto.get(), &SftpAutoUpload::changed);
    clickSwitch();
    EXPECT_TRUE(m_auto->autoUploadEnabled());
    // The root is kept as an absolute, normalised path, and the subtitle shows that same form.
    EXPECT_EQ(m_auto->autoUploadLocalRoot(), absNormLocal(m_localRoot));
    EXPECT_EQ(m_auto->autoUploadRemoteRoot(), "/srv/site");
    EXPECT_NE(m_auto->autoUploadWatch(), nullptr);
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(m_row->titleText(), "Auto Upload ON");
    EXPECT_EQ(m_row->subtitleText(), "Auto Upload active for: " + absNormLocal(m_localRoot));
    EXPECT_TRUE(m_row->switchButton()->isChecked());
    EXPECT_EQ(m_row->switchButton()->accessibleName(), "Auto Upload ON");
    EXPECT_TRUE(m_notices.isEmpty());

    clickSwitch();
    EXPECT_FALSE(m_auto->autoUploadEnabled());
    EXPECT_EQ(m_auto->autoUploadLocalRoot(), std::nullopt);
    EXPECT_EQ(m_auto->autoUploadRemoteRoot(), std::nullopt);
    EXPECT_EQ(m_auto->autoUploadWatch(), nullptr);
    EXPECT_EQ(m_row->titleText(), "Auto Upload OFF");
    EXPECT_EQ(m_row->subtitleText(), kScopeHint);
    EXPECT_FALSE(m_row->switchButton()->isChecked());
    EXPECT_TRUE(m_notices.isEmpty()) << "turning off shows no notice";
}

TEST_F(AutoUploadTest, TheSwitchWorksThroughItsAccessibleAction) {
    openBrowser();
    corvane::test::toggleAccessibly(m_row->switchButton());
    EXPECT_TRUE(m_auto->autoUploadEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_auto->watchReady(); }, kUploadWaitMs));
    EXPECT_EQ(m_row->switchButton()->accessibleName(), "Auto Upload ON");
    EXPECT_TRUE(m_row->switchButton()->isChecked());
    corvane::test::toggleAccessibly(m_row->switchButton());
    EXPECT_FALSE(m_auto->autoUploadEnabled());
    EXPECT_EQ(m_row->switchButton()->accessibleName(), "Auto Upload OFF");
    EXPECT_FALSE(m_row->switchButton()->isChecked());
}

// The quiet time of 2.5 seconds, on a clock the test moves on: each save starts it again.
TEST_F(AutoUploadTest, FiveQuickSavesGiveOneUploadOfTheLastContents) {
    openBrowser();
    // The default is asserted to be 2500 ms next, so the numbers below stay tied to it.
    m_auto->setDebounceMs(SftpAutoUpload::kDefaultDebounceMs);
    m_auto->setClock(m_clock);
    ASSERT_EQ(m_auto->debounceMs(), 2500);
    clickSwitch();
    const QString page = local("index.html");
    countSaves(page);
    for (int save = 1; save <= 5; ++save) {
        SCOPED_TRACE(save);
        if (save > 1)
            m_clock.advance(2000); // inside the quiet time of the save before; 8 s from first to last
        // The file's own time is stamped from the manual clock, keeping it in step with the clock
        // Auto Upload was given.
        saveAt(page, "version " + QByteArray::number(save), m_clock.now());
        // Waiting for each save to be reported keeps two saves from merging into one event. A
        // merge would let the test pass without ever restarting the wait.
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_savesSeen == save; }, kUploadWaitMs));
        EXPECT_EQ(m_auto->pendingPaths(), QStringList{page});
        EXPECT_TRUE(m_auto->inFlightPaths().isEmpty());
    }
    // 8000 + 2499 = 10499 ms, one millisecond short of the end of the last save's quiet time.
    m_clock.advance(2499);
    EXPECT_TRUE(m_auto->inFlightPaths().isEmpty()) << "the quiet time counts from the last save";
    // At 10500 ms the quiet time ends, and the file moves from pending to in flight before any
    // upload completes.
    m_clock.advance(1);
    EXPECT_EQ(m_auto->inFlightPaths(), QStringList{page});
    ASSERT_TRUE(waitForUploaded("/srv/site/index.html"));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(uploadedLocalFiles(), QStringList{page});
    EXPECT_EQ(m_upload.calls.first().remoteFilePath, "/srv/site/index.html");
    EXPECT_EQ(m_upload.calls.first().displayName, "index.html");
    EXPECT_EQ(readFile(server("/srv/site/index.html")), "version 5");
    EXPECT_TRUE(m_notices.isEmpty()) << m_notices.join(" | ").toStdString();
}

// A program writing one file for longer than the quiet time, closing it only at the end:
// the file goes up once, whole, after it was closed.
TEST_F(AutoUploadTest, FileWrittenLongerThanTheQuietTimeGoesUpWholeOnce) {
    openBrowser();
    // 800 ms is shorter than the 2.5 s of writing below, so a timer counted only from the first
    // event would end in the middle of the writing.
    m_auto->setDebounceMs(800);
    m_auto->setClock(m_clock);
    clickSwitch();
    const QString recording = local("recording.bin");
    countSaves(recording);
    QByteArray written;
    {
        QFile file(recording);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The watch reports the new file: its quiet time starts.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return m_auto->pendingPaths() == QStringList{recording}; }, kUploadWaitMs));
        // 25 chunks of 8192 bytes make 204800 bytes, each chunk a different letter and 100 ms
        // apart on the manual clock. A misplaced or missing chunk therefore shows in the final
        // comparison.
        for (int chunk = 0; chunk < 25; ++chunk) {
            const QByteArray block(8192, char('a' + chunk));
            ASSERT_EQ(file.write(block), block.size());
            ASSERT_TRUE(file.flush());
            // Each chunk moves the file's modification time on to the clock's current time, as a
            // program that is still writing would.
            ASSERT_TRUE(file.setFileTime(m_clock.now(), QFileDevice::FileModificationTime));
            written += block;
            m_clock.advance(100); // 2.5 s of writing in all, the quiet time three times over
            // Long after the 800 ms quiet time has passed since the first event, the file must
            // still be pending and not in flight.
            ASSERT_TRUE(m_auto->inFlightPaths().isEmpty())
                << "sent while still being written, after chunk " << chunk;
            ASSERT_EQ(m_auto->pendingPaths(), QStringList{recording});
        }
    }
    // Leaving the block closes the file, and the watch reports that close as the single save.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_savesSeen == 1; }, kUploadWaitMs)); // closed
    // 800 ms after the close, the quiet time ends and the upload starts.
    m_clock.advance(800);
    ASSERT_TRUE(waitForUploaded("/srv/site/recording.bin"));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(uploadedLocalFiles(), QStringList{recording});
    const QByteArray arrived = readFile(server("/srv/site/recording.bin"));
    EXPECT_TRUE(arrived == written) << "arrived " << arrived.size() << " of " << written.size() << " bytes";
}

TEST_F(AutoUploadTest, EachFileWaitsForItsOwnQuietTime) {
    openBrowser();
    // Neither file's wait can end within a minute, so both stay pending while the test looks.
    m_auto->setDebounceMs(60000); // nothing fires during this test
    clickSwitch();
    writeFile(local("a.txt"), "a");
    writeFile(local("b.txt"), "b");
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_auto->pendingPaths().size() == 2; }, kUploadWaitMs));
    QStringList pending = m_auto->pendingPaths();
    // The list is sorted because the test does not fix the order in which the two files are
    // reported.
    pending.sort();
    EXPECT_EQ(pending, (QStringList{local("a.txt"), local("b.txt")}));
}

// Changes that must send nothing; a marker file written afterwards shows that the watch
// and the uploads were working all along.
class NothingSent;
struct NothingSentCase {
    const char* name;
    std::function<void(NothingSent&)> before; // before Auto Upload is turned on
    std::function<void(NothingSent&)> change;
};
class NothingSent : public AutoUploadTest, public ::testing::WithParamInterface<NothingSentCase> {
public:
    QString at(const QString& relative) const { return local(relative); }
    // This names a sibling of the site folder, outside the watched tree.
    QString outside(const QString& name) const { return m_tmp.path() + "/local/" + name; }
};

TEST_P(NothingSent, OnlyTheMarkerGoesUp) {
    openBrowser();
    writeFile(server("/srv/site/existing.txt"), "server copy");
    // The setup runs before Auto Upload is turned on, so the files it creates are not themselves
    // reported as changes.
    if (GetParam().before)
        GetParam().before(*this);
    clickSwitch();
    GetParam().change(*this);
    uploadMarker();
    EXPECT_EQ(uploadedLocalFiles(), QStringList{local("marker.txt")});
    // Every level above the marker is asked for whether it exists or not, so these two appear even
    // though both already exist.
    EXPECT_EQ(m_remote.mkdirs, (QStringList{"/srv", "/srv/site"})) << "only the marker's folders";
    EXPECT_EQ(readFile(server("/srv/site/existing.txt")), "server copy")
        << "deletions are never carried over";
    EXPECT_EQ(QDir(server("/srv/site")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{"existing.txt", "marker.txt"}));
    EXPECT_TRUE(m_notices.isEmpty()) << m_notices.join(" | ").toStdString();
}

// DeletedFile removes a local file that also exists on the server. EmptyFolders makes folders
// holding no files. FileMovedOutOfTheTree renames a watched file to a sibling of the site folder.
INSTANTIATE_TEST_SUITE_P(
    Changes, NothingSent,
    ::testing::Values(
        NothingSentCase{"DeletedFile", [](NothingSent& fx) { writeFile(fx.at("existing.txt"), "x"); },
                        [](NothingSent& fx) { ASSERT_TRUE(QFile::remove(fx.at("existing.txt"))); }},
        NothingSentCase{
            "EmptyFolders", {}, [](NothingSent& fx) { ASSERT_TRUE(QDir().mkpath(fx.at("empty/nested"))); }},
        NothingSentCase{"FileMovedOutOfTheTree",
                        [](NothingSent& fx) { writeFile(fx.at("leaving.txt"), "x"); },
                        [](NothingSent& fx) {
                            ASSERT_TRUE(QDir().rename(fx.at("leaving.txt"), fx.outside("left.txt")));
                        }}),
    [](const ::testing::TestParamInfo<NothingSentCase>& paramInfo) {
        // The case's name becomes the test's name suffix, so a failure names the change that sent
        // something.
        return std::string(paramInfo.param.name);
    });

TEST_F(AutoUploadTest, ServerPaneNavigationDoesNotMoveTheTarget) {
    openBrowser();
    clickSwitch();
    // The remote root was fixed when the switch went on, so moving the server pane up must not
    // redirect uploads to /srv.
    m_browser->goUpRemote();
    ASSERT_EQ(m_browser->remotePath(), "/srv");
    EXPECT_EQ(m_auto->autoUploadRemoteRoot(), "/srv/site");
    writeFile(local("page.html"), "page");
    ASSERT_TRUE(waitForUploaded("/srv/site/page.html"));
    EXPECT_EQ(readFile(server("/srv/site/page.html")), "page");
    EXPECT_FALSE(QFile::exists(server("/srv/page.html")));
    EXPECT_TRUE(m_auto->autoUploadEnabled());
}

TEST_F(AutoUploadTest, LocalNavigationInsideKeepsItOnAndAboveTurnsItOff) {
    ASSERT_TRUE(QDir().mkpath(local("docs")));
    openBrowser();
    clickSwitch();
    const QString activeText = "Auto Upload active for: " + absNormLocal(m_localRoot);

    // Opening a subfolder leaves the watch at the original root rather than moving it to the new
    // folder.
    ASSERT_NO_THROW(await(m_browser->openLocal(LocalEntry{local("docs"), true})));
    EXPECT_TRUE(m_auto->autoUploadEnabled());
    EXPECT_EQ(m_auto->autoUploadLocalRoot(), absNormLocal(m_localRoot)) << "the watched folder stays";
    EXPECT_EQ(m_row->subtitleText(), activeText);

    m_browser->goUpLocal(); // back at the root
    EXPECT_TRUE(m_auto->autoUploadEnabled());
    EXPECT_EQ(m_row->titleText(), "Auto Upload ON");

    // One level above the root leaves the scope, and the expectations below show that Auto Upload
    // turns off with no notice.
    m_browser->goUpLocal(); // above it
    EXPECT_FALSE(m_auto->autoUploadEnabled());
    EXPECT_EQ(m_auto->autoUploadWatch(), nullptr);
    EXPECT_EQ(m_row->titleText(), "Auto Upload OFF");
    EXPECT_EQ(m_row->subtitleText(), kScopeHint);
    EXPECT_FALSE(m_row->switchButton()->isChecked());
    EXPECT_EQ(m_row->switchButton()->accessibleName(), "Auto Upload OFF");
    EXPECT_TRUE(m_notices.isEmpty()) << "leaving the tree turns it off silently";
}

TEST_F(AutoUploadTest, RemovedFolderAtSwitchOnGivesItsNoticeAndStaysOff) {
    ASSERT_TRUE(QDir().mkpath(local("doomed")));
    // The browser opens while the folder still exists. The folder is then removed before the
    // switch, so only the check at switch-on can find it gone.
    openBrowser(local("doomed"));
    ASSERT_TRUE(QDir(local("doomed")).removeRecursively());
    clickSwitch();
    EXPECT_EQ(m_notices, QStringList{"Auto Upload: local folder does not exist."});
    EXPECT_FALSE(m_auto->autoUploadEnabled());
    EXPECT_EQ(m_auto->autoUploadLocalRoot(), std::nullopt);
    EXPECT_EQ(m_row->titleText(), "Auto Upload OFF");
    EXPECT_FALSE(m_row->switchButton()->isChecked());
}

TEST_F(AutoUploadTest, WatchThatCannotStartGivesItsNoticeAndStaysOff) {
    openBrowser();
    // The folder goes between the check that it exists and the start of the real watch.
    m_auto->setWatchFactory([this] {
        EXPECT_TRUE(QDir(m_localRoot).removeRecursively());
        return createFolderWatch();
    });
    clickSwitch();
    EXPECT_EQ(m_notices,
              QStringList{"Could not watch folder for Auto Upload: Folder does not exist: " + m_localRoot});
    EXPECT_FALSE(m_auto->autoUploadEnabled());
    EXPECT_FALSE(m_row->switchButton()->isChecked());
}

TEST_F(AutoUploadTest, WatchErrorTurnsItOffWithItsNotice) {
    openBrowser();
    clickSwitch();
    // Removing the watched folder while Auto Upload is on makes the watch report an error. Auto
    // Upload turns off outside this call, hence the wait.
    ASSERT_TRUE(QDir(m_localRoot).removeRecursively());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_auto->autoUploadEnabled(); }, kUploadWaitMs));
    EXPECT_EQ(m_notices,
              QStringList{"Auto Upload watcher error: The watched folder was removed: " + m_localRoot});
    EXPECT_EQ(m_row->titleText(), "Auto Upload OFF");
    EXPECT_EQ(m_row->subtitleText(), kScopeHint);
}

TEST_F(AutoUploadTest, TurningOffDropsAWaitingChange) {
    openBrowser();
    m_auto->setDebounceMs(60000);
    clickSwitch();
    writeFile(local("draft.txt"), "draft");
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_auto->pendingPaths() == QStringList{local("draft.txt")}; },
                                kUploadWaitMs));
    // Switching off while draft.txt is still waiting drops it. The marker run below then shows
    // draft.txt was never sent later.
    clickSwitch();
    EXPECT_TRUE(m_auto->pendingPaths().isEmpty());

    m_auto->setDebounceMs(kShortDebounceMs);
    clickSwitch();
    uploadMarker();
    EXPECT_EQ(uploadedLocalFiles(), QStringList{local("marker.txt")});
    EXPECT_FALSE(QFile::exists(server("/srv/site/draft.txt")));
}

TEST_F(AutoUploadTest, ChangesWhoseWaitEndsDuringAnUploadOfTheSameFileGoUpOnceMoreAfterIt) {
    openBrowser();
    clickSwitch();
    // Held uploads are recorded but do not start, so the first upload stays in flight while more
    // saves arrive.
    m_upload.setHold(true);
    writeFile(local("big.bin"), "first");
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_upload.calls.size() == 1; }, kUploadWaitMs));
    ASSERT_EQ(m_auto->inFlightPaths(), QStringList{local("big.bin")});

    // Two more saves while the first upload runs: their waits end during it.
    int changesSeen = 0;
    QObject::connect(m_auto->autoUploadWatch(), &FolderWatch::event, m_auto.get(),
                     [&](const FolderWatchEvent& e) { changesSeen += e.path == local("big.bin"); });
    for (const QByteArray& contents : {QByteArray("second"), QByteArray("third")}) {
        const int before = changesSeen;
        writeFile(local("big.bin"), contents);
        // The loop waits until the change was seen and nothing is pending. With the file in
        // flight, the change must not start a second upload but must be marked to go again.
        ASSERT_TRUE(QTest::qWaitFor([&] { return changesSeen > before && m_auto->pendingPaths().isEmpty(); },
                                    kUploadWaitMs));
    }
    EXPECT_EQ(m_upload.calls.size(), 1);
    // Two saves during one upload give a single entry, not two.
    EXPECT_EQ(m_auto->uploadAgainPaths(), QStringList{local("big.bin")});

    // Once the running upload ends, the file goes up once more, with its latest contents.
    m_upload.releaseHeld();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_upload.calls.size() == 2; }, kUploadWaitMs));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(m_auto->uploadAgainPaths().isEmpty());
    EXPECT_EQ(m_upload.calls.size(), 2);
    EXPECT_EQ(readFile(server("/srv/site/big.bin")), "third");
}

TEST_F(AutoUploadTest, TurningOffForgetsTheUploadStillToRunAgain) {
    openBrowser();
    clickSwitch();
    m_upload.setHold(true);
    writeFile(local("big.bin"), "first");
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_upload.calls.size() == 1; }, kUploadWaitMs));
    // The same path is asked for directly while its first upload is held, which marks it to run
    // again. The returned future belongs to that repeat.
    const QFuture<void> again = m_auto->runAutoUploadForPath(local("big.bin"));
    EXPECT_EQ(m_auto->uploadAgainPaths(), QStringList{local("big.bin")});
    clickSwitch();
    // Switching off settles the repeat's future without an upload.
    ASSERT_TRUE(waitFor(again)); // ends with the switch-off
    EXPECT_TRUE(m_auto->uploadAgainPaths().isEmpty());
    m_upload.releaseHeld();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_upload.busy(); }, kUploadWaitMs));
    // Posted events are drained so that a repeat posted late would already have run before the
    // call count is checked.
    ASSERT_TRUE(drainPostedEvents());
    EXPECT_EQ(m_upload.calls.size(), 1);
}

TEST(AutoUploadIgnored, OnlyTheUsersOwnFilesGoUp) {
    // The false cases are ordinary user files, including names that only resemble temporary ones,
    // such as 49130 beside 4913 and my.git beside .git. The true cases are editor temporary names,
    // anything inside a .git folder, and anything under a .ssh folder.
    const std::pair<QString, bool> cases[] = {
        {"/w/site/index.html", false},
        {"/w/site/notes.txt.part", false},  // a user's file that merely ends in .part
        {"/w/site/.notes.txt.part", false}, // hidden, but not one of the browser's names
        {"/w/site/.env", false},
        {"/w/site/gitignore~x", false},
        {"/w/site/49130", false},
        {"/w/site/.git", false}, // a worktree's link file, not a folder's contents
        {"/w/site/my.git/config", false},
        {"/w/site/.index.html.swp", true},
        {"/w/site/index.html~", true},
        {"/w/site/.#index.html", true},
        {"/w/site/4913", true},
        {"/w/site/.git/config", true},
        {"/w/site/.git/objects/ab/cdef", true},
        {"/w/.ssh/id_ed25519", true},
        {"/w/site/.ssh/authorized_keys", true},
    };
    for (const auto& [path, ignored] : cases)
        EXPECT_EQ(isAutoUploadIgnored(path), ignored) << path.toStdString();
    // The browser's own temporary download files, whatever their random part.
    for (int i = 0; i < 20; ++i) {
        // Each call yields a fresh random part, so the twenty checks do not rest on any single
        // name.
        const QString partial = SftpTransfers::partialDownloadPath("/w/site/page.html");
        EXPECT_TRUE(isAutoUploadIgnored(partial)) << partial.toStdString();
    }
}

TEST_F(AutoUploadTest, TemporaryEditorAndRepositoryFilesNeverGoUp) {
    openBrowser();
    // These folders are made before switching on so that the watch's walk already covers them.
    ASSERT_TRUE(QDir().mkpath(local(".git/refs")));
    ASSERT_TRUE(QDir().mkpath(local("keys/.ssh")));
    clickSwitch();
    const QString partial = SftpTransfers::partialDownloadPath(local("page.html"));
    const QStringList skipped = {
        partial,       local(".page.html.swp"), local("page.html~"),          local(".#page.html"),
        local("4913"), local(".git/refs/main"), local("keys/.ssh/id_ed25519")};
    // The skipped files are written before page.html, and uploadMarker waits until everything
    // reported before the marker has settled. Any skipped file sent late would therefore appear in
    // the calls.
    for (const QString& path : skipped)
        writeFile(path, "not for the server");
    writeFile(local("page.html"), "the page");
    ASSERT_TRUE(waitForUploaded("/srv/site/page.html"));
    uploadMarker();
    EXPECT_EQ(uploadedLocalFiles(), (QStringList{local("page.html"), local("marker.txt")}));
    EXPECT_FALSE(QFile::exists(server("/srv/site/4913")));
    EXPECT_FALSE(QDir(server("/srv/site/.git")).exists());
}

TEST_F(AutoUploadTest, TheHomeFolderIsWatchedOnlyAfterTheUserSaidYes) {
    openBrowser();
    QStringList asked;
    std::shared_ptr<QPromise<bool>> answer;
    // The confirmation is left unanswered: its future finishes only when reply() sets the answer.
    m_auto->setConfirm([&](const QString& question) {
        asked << question;
        answer = std::make_shared<QPromise<bool>>();
        answer->start();
        return answer->future();
    });
    const auto reply = [&](bool yes) {
        answer->addResult(yes);
        answer->finish();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m_auto->askingAboutHome(); }, kUploadWaitMs));
    };

    // A folder inside the home folder: no question.
    m_auto->setHomeFolder(m_tmp.path() + "/local");
    clickSwitch();
    EXPECT_TRUE(m_auto->autoUploadEnabled());
    EXPECT_TRUE(asked.isEmpty());
    clickSwitch();

    for (const QString& home : {m_localRoot, local("inside")}) {
        SCOPED_TRACE(home.toStdString());
        m_auto->setHomeFolder(home); // the scope is the home folder, or holds it
        asked.clear();
        // A plain click is used rather than clickSwitch(), because the switch stays off while the
        // question is open and there is no watch to wait for.
        m_row->switchButton()->click();
        EXPECT_EQ(asked, QStringList{"Watch your whole home folder? Every changed file under it will be "
                                     "uploaded."});
        EXPECT_TRUE(m_auto->askingAboutHome());
        EXPECT_FALSE(m_auto->autoUploadEnabled());
        EXPECT_FALSE(m_row->switchButton()->isChecked());
        m_row->switchButton()->click(); // a second click while asking asks nothing more
        EXPECT_EQ(asked.size(), 1);
        // Answering no keeps Auto Upload off. The next click asks again, and answering yes turns
        // it on with the same root.
        reply(false);
        EXPECT_FALSE(m_auto->autoUploadEnabled());
        EXPECT_FALSE(m_row->switchButton()->isChecked());

        m_row->switchButton()->click();
        ASSERT_EQ(asked.size(), 2);
        reply(true);
        EXPECT_TRUE(m_auto->autoUploadEnabled());
        EXPECT_EQ(m_auto->autoUploadLocalRoot(), absNormLocal(m_localRoot));
        EXPECT_TRUE(m_row->switchButton()->isChecked());
        clickSwitch();
    }
    EXPECT_TRUE(m_notices.isEmpty());
}

TEST_F(AutoUploadTest, SwitchingOnReturnsBeforeTheTreeIsWalkedAndWatchesAllOfItAfter) {
    // These loops build a tree of 81 folders under deep, which the watch walks after the click has
    // returned.
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(QDir().mkpath(local(QStringLiteral("deep/d%1/e%1").arg(i))));
    openBrowser();
    QSignalSpy started(m_auto.get(), &SftpAutoUpload::watchStarted);
    m_row->switchButton()->click();
    ASSERT_TRUE(m_auto->autoUploadEnabled());
    // The walk reports on the event loop, never inside the click.
    EXPECT_FALSE(m_auto->watchReady());
    EXPECT_EQ(started.count(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_auto->watchReady(); }, kUploadWaitMs));
    EXPECT_EQ(started.count(), 1);
    // A file in the deepest folder, made last, still goes up once the walk has finished.
    writeFile(local("deep/d39/e39/last.txt"), "deep down");
    ASSERT_TRUE(waitForUploaded("/srv/site/deep/d39/e39/last.txt"));
}

// Turned off (or off and on again) while server folders are being made: the transfer
// never starts.
class OffDuringFolders : public AutoUploadTest, public ::testing::WithParamInterface<bool> {};
TEST_P(OffDuringFolders, StopsBeforeTheTransfer) {
    const bool onAgain = GetParam();
    openBrowser();
    m_auto->setDebounceMs(60000);
    clickSwitch();
    ASSERT_TRUE(QDir().mkpath(local("css")));
    writeFile(local("css/main.css"), "body{}");
    // Held mkdir calls are recorded but not answered, so the run stops after asking for the first
    // level.
    m_remote.setHoldMkdir(true);
    const QFuture<void> run = m_auto->runAutoUploadForPath(local("css/main.css"));
    // Only the top level has been asked for, because each folder is requested after the one above
    // it answers.
    ASSERT_EQ(m_remote.mkdirs, QStringList{"/srv"});
    clickSwitch();
    EXPECT_TRUE(m_auto->inFlightPaths().isEmpty());
    if (onAgain)
        clickSwitch();
    // After the release the remaining levels are still asked for, but the expectations below
    // require that the upload never starts.
    m_remote.releaseHeld();
    ASSERT_NO_THROW(await(run));
    EXPECT_EQ(m_remote.mkdirs, (QStringList{"/srv", "/srv/site", "/srv/site/css"}));
    EXPECT_TRUE(m_upload.calls.isEmpty());
    EXPECT_FALSE(QFile::exists(server("/srv/site/css/main.css")));
}
INSTANTIATE_TEST_SUITE_P(Cases, OffDuringFolders, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& paramInfo) {
                             return std::string(paramInfo.param ? "OffAndOnAgain" : "Off");
                         });

TEST_F(AutoUploadTest, EnsureRemoteDirsAlongTriesEveryLevelFromTheTop) {
    openBrowser();
    ASSERT_NO_THROW(await(m_auto->ensureRemoteDirsAlong("/srv/site/css/fonts")));
    // /srv and /srv/site exist already: their failures do not stop the rest.
    EXPECT_EQ(m_remote.mkdirs, (QStringList{"/srv", "/srv/site", "/srv/site/css", "/srv/site/css/fonts"}));
    EXPECT_TRUE(QFileInfo(server("/srv/site/css/fonts")).isDir());

    m_remote.mkdirs.clear();
    // The root and the empty path have no levels to make, so neither asks for any folder.
    ASSERT_NO_THROW(await(m_auto->ensureRemoteDirsAlong("/")));
    ASSERT_NO_THROW(await(m_auto->ensureRemoteDirsAlong("")));
    EXPECT_TRUE(m_remote.mkdirs.isEmpty());
}

TEST_F(AutoUploadTest, NothingActsAfterTheBrowserHasGone) {
    openBrowser();
    clickSwitch();
    const QPointer<FolderWatch> watch = m_auto->autoUploadWatch();
    ASSERT_FALSE(watch.isNull());
    writeFile(local("late.txt"), "late");
    m_remote.setHoldMkdir(true);
    // The run is held at its first mkdir while Auto Upload and its switch row are destroyed.
    const QFuture<void> run = m_auto->runAutoUploadForPath(local("late.txt"));
    m_row.reset();
    m_auto.reset();
    EXPECT_TRUE(watch.isNull()) << "the watch goes with Auto Upload";
    m_remote.releaseHeld();
    ASSERT_TRUE(waitFor(run));
    // Destroying Auto Upload cancels the held run rather than letting it go on to the upload.
    EXPECT_TRUE(run.isCanceled());
    EXPECT_TRUE(m_upload.calls.isEmpty());
    // The browser no longer calls back into the object that is gone.
    m_browser->goUpLocal();
    m_browser->goUpLocal();
}

TEST_F(AutoUploadTest, LongRootIsCutToFourLinesWithAnEllipsis) {
    QString deep = m_localRoot;
    // Twelve long folder names make the subtitle far longer than four lines at 400 pixels.
    for (int i = 0; i < 12; ++i)
        deep += QStringLiteral("/a-rather-long-folder-name-number-%1").arg(i);
    ASSERT_TRUE(QDir().mkpath(deep));
    openBrowser(deep);
    clickSwitch();
    ASSERT_TRUE(m_auto->autoUploadEnabled());
    const int width = m_row->subtitleLabel()->width();
    ASSERT_GT(width, 100);
    const QStringList lines = m_row->subtitleLabel()->visibleLines();
    ASSERT_EQ(lines.size(), 4);
    // U+2026 is the ellipsis character, which ends the last visible line.
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << lines.last().toStdString();
    // Only the drawing is cut, and the subtitle text itself keeps the whole path.
    EXPECT_TRUE(m_row->subtitleText().endsWith(deep));
    for (const QString& line : lines)
        EXPECT_LE(m_row->subtitleLabel()->fontMetrics().horizontalAdvance(line), width) << line.toStdString();

    // The scope hint fits whole.
    clickSwitch();
    EXPECT_EQ(m_row->subtitleLabel()->visibleLines().join(' '), kScopeHint);
    // The row's minimum width stays within the 400 pixels it was given, so the hint never forces
    // the row wider.
    EXPECT_LE(m_row->minimumSizeHint().width(), 400);
}

} // namespace
} // namespace corvane::test
