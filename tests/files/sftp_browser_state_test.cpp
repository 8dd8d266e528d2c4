// The SFTP browser's state over real folders: a temporary folder serves as the server,
// another one as the local disk.
#include "files/sftp_browser_state.h"
#include "files/sftp_format.h"
#include "support/async_wait.h"
#include "support/file_bytes.h"
#include "support/folder_remote.h"
#include "support/qt_printers.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace corvane;
using corvane::test::await;
using corvane::test::FolderRemote;
using corvane::test::writeBytes;

namespace {

// QDir::mkpath also creates missing parents, so a single call builds a nested folder such as
// A_dir/inner. The fatal assertion returns only from this helper, and gtest still records the
// failure.
void makeDir(const QString& path) {
    ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
}

// QFile::link makes a symbolic link. The target need not exist, and the broken_link fixtures rely
// on that.
void makeLink(const QString& target, const QString& link) {
    ASSERT_TRUE(QFile::link(target, link)) << link.toStdString();
}

// Names in listing order, so one comparison checks both which entries exist and how they are
// sorted.
QStringList remoteNames(const QList<RemoteEntry>& entries) {
    QStringList out;
    for (const auto& e : entries)
        out << e.name;
    return out;
}

QStringList localNames(const QList<LocalEntry>& entries) {
    QStringList out;
    for (const auto& e : entries)
        out << e.name();
    return out;
}

// Returns a reference into the current remote listing, so there is no null case. A missing name
// throws, and gtest reports the uncaught exception as a test failure.
const RemoteEntry& remoteNamed(const SftpBrowserState& state, const QString& name) {
    for (const auto& e : *state.remoteEntries())
        if (e.name == name)
            return e;
    throw std::runtime_error("no remote entry " + name.toStdString());
}

const LocalEntry& localNamed(const SftpBrowserState& state, const QString& name) {
    for (const auto& e : *state.localEntries())
        if (e.name() == name)
            return e;
    throw std::runtime_error("no local entry " + name.toStdString());
}

// The server tree mixes upper- and lower-case folders, a dot file, a folder link and files whose
// names share "log". This lets one fixture cover sorting, search and link handling.
class SftpBrowserStateTest : public ::testing::Test {
protected:
    // Both temporary folders must exist before anything is written, since every path below is
    // built from them.
    void SetUp() override {
        ASSERT_TRUE(serverDir.isValid() && localDir.isValid());
        const QString s = serverDir.path();
        makeDir(s + "/A_dir/inner");
        makeDir(s + "/b_dir");
        makeDir(s + "/empty");
        writeBytes(s + "/zeta.txt", "zeta!");
        writeBytes(s + "/.hidden", "");
        // 1536 bytes are chosen so the size label is exactly 1.5 KB (1536 / 1024).
        writeBytes(s + "/Alpha.log", QByteArray(1536, 'a'));
        writeBytes(s + "/syslog.txt", "x");
        makeDir(s + "/LOGS");
        // A link to a folder. The remote listing shows it as a file, but opening it enters the
        // folder.
        makeLink(s + "/A_dir", s + "/link_to_dir");

        const QString l = localDir.path();
        makeDir(l + "/sub/deeper");
        makeDir(l + "/Docs");
        writeBytes(l + "/.profile", "p");
        writeBytes(l + "/b.txt", QByteArray(2048, 'b'));
        writeBytes(l + "/A.md", "");
        // One local link leads to a real folder and one to nothing. They show that the local pane
        // follows links, unlike the remote listing.
        makeLink(l + "/Docs", l + "/docs_link");
        makeLink(l + "/missing-target", l + "/broken_link");
    }

    // Every state in the fixture talks to the same FolderRemote. Settings such as held listings
    // therefore carry over between states made in one test.
    std::unique_ptr<SftpBrowserState> makeState(const QString& localPath) {
        return std::make_unique<SftpBrowserState>(remote, localPath);
    }

    QTemporaryDir serverDir;
    QTemporaryDir localDir;
    // Members are initialised in declaration order, so remote must stay after serverDir, whose
    // path it reads.
    FolderRemote remote{serverDir.path()};
};

// Before start() nothing has been listed. Both panes count as loading and show spinners, and the
// filtered remote list is empty because there is no listing to filter.
TEST_F(SftpBrowserStateTest, InitialValues) {
    auto state = makeState(localDir.path());
    EXPECT_EQ(state->remotePath(), "/");
    EXPECT_EQ(state->localPath(), localDir.path());
    EXPECT_TRUE(state->localLoading());
    EXPECT_TRUE(state->remoteLoading());
    EXPECT_FALSE(state->localEntries().has_value());
    EXPECT_FALSE(state->remoteEntries().has_value());
    EXPECT_EQ(state->localPaneView(), SftpPaneView::spinner);
    EXPECT_EQ(state->remotePaneView(), SftpPaneView::spinner);
    EXPECT_TRUE(state->filteredRemoteEntries().isEmpty());
}

TEST_F(SftpBrowserStateTest, StartListsBothPanes) {
    auto state = makeState(localDir.path());
    state->start();
    // qWaitFor keeps processing events while polling, so the asynchronous listings can finish; it
    // gives up after 20000 ms.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state->localLoading() && !state->remoteLoading(); }, 20000));
    EXPECT_TRUE(state->localEntries().has_value());
    EXPECT_TRUE(state->remoteEntries().has_value());
    EXPECT_EQ(state->localPaneView(), SftpPaneView::list);
}

// Expected order: the four folders come first, then the files, each group sorted
// case-insensitively. ".hidden" leads the files because '.' sorts below every letter. The "." and
// ".." entries are dropped.
TEST_F(SftpBrowserStateTest, RemoteListingDropsDotsSortsFoldersFirstAndListsLinksAsFiles) {
    auto state = makeState(localDir.path());
    await(state->loadRemote());
    ASSERT_TRUE(state->remoteEntries().has_value());
    EXPECT_EQ(remoteNames(*state->remoteEntries()),
              (QStringList{"A_dir", "b_dir", "empty", "LOGS", ".hidden", "Alpha.log", "link_to_dir",
                           "syslog.txt", "zeta.txt"}));
    EXPECT_FALSE(state->remoteLoading());
    EXPECT_FALSE(state->remoteError().has_value());
    EXPECT_TRUE(remoteNamed(*state, "A_dir").isDirectory());
    EXPECT_FALSE(remoteNamed(*state, "link_to_dir").isDirectory());
    // "zeta!" is written as 5 bytes, so the reported size is exactly 5.
    EXPECT_EQ(remoteNamed(*state, "zeta.txt").attrs.size, std::optional<quint64>(5));
    EXPECT_EQ(formatBytes(static_cast<qint64>(*remoteNamed(*state, "Alpha.log").attrs.size)), "1.5 KB");
}

TEST_F(SftpBrowserStateTest, ALinkOpensAsWhatItLeadsToAndAFolderIsEntered) {
    makeLink(serverDir.path() + "/zeta.txt", serverDir.path() + "/link_to_file");
    makeLink(serverDir.path() + "/missing", serverDir.path() + "/broken_link");
    auto state = makeState(localDir.path());
    QStringList downloads;
    // Opening a file does not change the remote path; it hands the path and name to this callback.
    // The ready future lets openRemote finish at once.
    state->setDownloadToLocalFolder([&](const QString& path, const QString& name) {
        downloads << path + "|" + name;
        return QtFuture::makeReadyFuture();
    });
    await(state->loadRemote());
    // Links to files, and broken ones, are opened as files.
    await(state->openRemote(remoteNamed(*state, "link_to_file")));
    await(state->openRemote(remoteNamed(*state, "broken_link")));
    EXPECT_EQ(downloads, (QStringList{"/link_to_file|link_to_file", "/broken_link|broken_link"}));
    EXPECT_EQ(state->remotePath(), "/");
    // A link to a folder is entered under its own name.
    await(state->openRemote(remoteNamed(*state, "link_to_dir")));
    EXPECT_EQ(downloads.size(), 2);
    EXPECT_EQ(state->remotePath(), "/link_to_dir");
    EXPECT_EQ(remoteNames(*state->remoteEntries()), QStringList{"inner"});
    // goUpRemote returns nothing to wait on, so the test polls the loading flag instead.
    state->goUpRemote();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state->remoteLoading(); }, 20000));

    // Entering a remote folder clears only the remote search text; the local pane's text is
    // untouched.
    state->setRemoteSearchController("dir");
    state->setLocalSearchController("keep");
    await(state->openRemote(remoteNamed(*state, "A_dir")));
    EXPECT_EQ(state->remotePath(), "/A_dir");
    EXPECT_EQ(state->remoteSearchController(), "");
    EXPECT_EQ(state->localSearchController(), "keep");
    EXPECT_EQ(remoteNames(*state->remoteEntries()), QStringList{"inner"});

    await(state->openRemote(remoteNamed(*state, "inner")));
    EXPECT_EQ(state->remotePath(), "/A_dir/inner");
    EXPECT_EQ(state->remoteEntries()->size(), 0);
    EXPECT_EQ(state->remotePaneView(), SftpPaneView::list); // only "." and "..": an empty list
    // With an empty listing, a search with no hits still shows the list view, not the no-match
    // view. Compare the search test, where a non-empty listing with no hits gives noMatch.
    state->setRemoteSearchController("x");
    EXPECT_EQ(state->remotePaneView(), SftpPaneView::list);
}

// The remote pane starts at the server's login folder. Home is disabled while the pane is already
// there and enabled once it has moved away.
TEST_F(SftpBrowserStateTest, TheServerPaneOpensAtTheLoginFolderAndHomeReturnsThere) {
    remote.setLoginFolder("/A_dir");
    auto state = makeState(localDir.path());
    state->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state->remoteLoading(); }, 20000));
    EXPECT_EQ(state->remoteHome(), "/A_dir");
    EXPECT_EQ(state->remotePath(), "/A_dir");
    EXPECT_EQ(remoteNames(*state->remoteEntries()), QStringList{"inner"});
    EXPECT_FALSE(state->remoteHomeEnabled()); // already there

    state->goUpRemote();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state->remoteLoading(); }, 20000));
    EXPECT_EQ(state->remotePath(), "/");
    EXPECT_TRUE(state->remoteHomeEnabled());
    state->setRemoteSearchController("zeta");
    // Going home, like any navigation, clears the remote search text.
    state->goHomeRemote();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state->remoteLoading(); }, 20000));
    EXPECT_EQ(state->remotePath(), "/A_dir");
    EXPECT_EQ(state->remoteSearchController(), "");
    EXPECT_EQ(remoteNames(*state->remoteEntries()), QStringList{"inner"});
}

TEST_F(SftpBrowserStateTest, WithoutALoginFolderTheServerPaneOpensAtTheRoot) {
    // An empty login folder makes both home and the starting path fall back to "/" without raising
    // an error.
    remote.setLoginFolder(QString()); // the server cannot name it
    auto state = makeState(localDir.path());
    state->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state->remoteLoading(); }, 20000));
    EXPECT_EQ(state->remoteHome(), "/");
    EXPECT_EQ(state->remotePath(), "/");
    EXPECT_FALSE(state->remoteError().has_value());
    EXPECT_TRUE(state->remoteEntries().has_value());
}

// Going up changes the path at once and only then starts the listing. The pane stays at the path
// it shows while the answer is awaited.
TEST_F(SftpBrowserStateTest, GoUpRemoteWalksToTheRootAndStopsThere) {
    auto state = makeState(localDir.path());
    await(state->loadRemote());
    await(state->openRemote(remoteNamed(*state, "A_dir")));
    await(state->openRemote(remoteNamed(*state, "inner")));
    EXPECT_TRUE(state->remoteUpEnabled());

    state->setRemoteSearchController("q");
    state->goUpRemote();
    EXPECT_EQ(state->remotePath(), "/A_dir");
    EXPECT_EQ(state->remoteSearchController(), "");
    EXPECT_TRUE(state->remoteLoading());
    // Up is refused while loading, even though "/A_dir" has a parent.
    EXPECT_FALSE(state->remoteUpEnabled()); // disabled while loading
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state->remoteLoading(); }, 20000));
    EXPECT_EQ(remoteNames(*state->remoteEntries()), QStringList{"inner"});

    state->goUpRemote();
    EXPECT_EQ(state->remotePath(), "/");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state->remoteLoading(); }, 20000));
    EXPECT_FALSE(state->remoteUpEnabled());

    // At the root, going up does nothing: no new listing (the remote's list-call count is
    // unchanged), the search text is kept and the pane stays idle.
    const int calls = remote.listCalls();
    state->setRemoteSearchController("kept");
    state->goUpRemote();
    EXPECT_EQ(state->remotePath(), "/");
    EXPECT_EQ(state->remoteSearchController(), "kept");
    EXPECT_FALSE(state->remoteLoading());
    EXPECT_EQ(remote.listCalls(), calls);
}

TEST_F(SftpBrowserStateTest, RemoteErrorKeepsThePreviousListingAndRefreshClearsIt) {
    auto state = makeState(localDir.path());
    await(state->loadRemote());
    // The entry is taken from the listing before its folder is deleted, so openRemote is asked to
    // enter a folder that no longer exists.
    const RemoteEntry bDir = remoteNamed(*state, "b_dir");
    ASSERT_TRUE(QDir(serverDir.path() + "/b_dir").removeRecursively());

    // A failed listing still moves the path to /b_dir and ends loading. The root's 9 entries stay
    // in memory, but the pane shows the error instead of them.
    await(state->openRemote(bDir));
    EXPECT_EQ(state->remotePath(), "/b_dir");
    ASSERT_TRUE(state->remoteError().has_value());
    EXPECT_EQ(state->remoteError()->text, "No such file");
    EXPECT_FALSE(state->remoteLoading());
    EXPECT_EQ(state->remoteEntries()->size(), 9); // the root's listing stays in memory
    EXPECT_EQ(state->remotePaneView(), SftpPaneView::error);

    makeDir(serverDir.path() + "/b_dir");
    writeBytes(serverDir.path() + "/b_dir/new.py", "print()");
    // Holding listings makes loadRemote wait, so the state can be checked in the middle of a
    // listing. releaseHeld(0) then lets the oldest held listing answer.
    remote.setHoldListings(true);
    // Reloading lists the current path (/b_dir), which now exists and holds new.py.
    state->loadRemote();
    EXPECT_FALSE(state->remoteError().has_value()); // cleared as soon as the listing starts
    EXPECT_TRUE(state->remoteLoading());
    remote.releaseHeld(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state->remoteLoading(); }, 20000));
    EXPECT_EQ(remoteNames(*state->remoteEntries()), QStringList{"new.py"});
}

// Two listings of one pane overlap; whatever order their answers come in, the pane ends
// with the listing of the folder its toolbar shows.
TEST_F(SftpBrowserStateTest, OnlyTheNewestRemoteListingLands) {
    // Both orders run against the same remote and server folder, so the end of each pass restores
    // an unheld remote and removes late.txt.
    for (const bool newestFirst : {true, false}) {
        SCOPED_TRACE(newestFirst ? "newest answers first" : "oldest answers first");
        auto state = makeState(localDir.path());
        await(state->loadRemote());
        remote.setHoldListings(true);
        // The open is held at index 0 ("/A_dir") and the newer up-listing at index 1 ("/"). The
        // test checks this order before releasing either.
        const auto open = state->openRemote(remoteNamed(*state, "A_dir"));
        state->goUpRemote();
        ASSERT_EQ(remote.heldCount(), 2);
        ASSERT_EQ(remote.heldPath(0), "/A_dir");
        ASSERT_EQ(remote.heldPath(1), "/");
        // late.txt marks the root listing. The final pane must contain it, which proves the newest
        // answer is the one shown.
        writeBytes(serverDir.path() + "/late.txt", "new in root");

        if (newestFirst) {
            remote.releaseHeld(1);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !state->remoteLoading(); }, 20000));
            // Releasing the older /A_dir answer after the newer one has landed must not replace
            // the root listing.
            remote.releaseHeld(0);
            await(open);
        } else {
            // Releasing index 0 removes it from the queue, so the second releaseHeld(0) below
            // releases the listing that was at index 1.
            remote.releaseHeld(0);
            await(open);
            EXPECT_TRUE(state->remoteLoading()); // the stale answer did not land
            EXPECT_FALSE(remoteNames(*state->remoteEntries()).contains("late.txt"));
            remote.releaseHeld(0);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !state->remoteLoading(); }, 20000));
        }
        // A stale answer may have queued work; running all posted events first makes sure the
        // checks see the final state.
        ASSERT_TRUE(test::drainPostedEvents()); // whatever a stale answer queued has run
        EXPECT_EQ(state->remotePath(), "/");
        EXPECT_TRUE(remoteNames(*state->remoteEntries()).contains("late.txt"));
        EXPECT_FALSE(remoteNames(*state->remoteEntries()).contains("inner"));
        EXPECT_FALSE(state->remoteLoading());
        remote.setHoldListings(false);
        QFile::remove(serverDir.path() + "/late.txt");
    }
}

TEST_F(SftpBrowserStateTest, ALostChannelEndsAWaitingListingInItsError) {
    auto state = makeState(localDir.path());
    await(state->loadRemote());
    remote.setHoldListings(true);
    const auto open = state->openRemote(remoteNamed(*state, "A_dir"));
    ASSERT_EQ(remote.heldCount(), 1);
    ASSERT_TRUE(state->remoteLoading());

    // A lost channel ends the waiting listing at once, with the given text as the pane's error.
    state->remoteChannelLost("Connection closed by the server");
    EXPECT_FALSE(state->remoteLoading());
    EXPECT_EQ(state->remoteError(), SftpPaneError{"Connection closed by the server"});
    EXPECT_EQ(state->remotePaneView(), SftpPaneView::error);

    // An answer that still arrives afterwards does not hide the error.
    remote.releaseHeld(0);
    await(open);
    ASSERT_TRUE(test::drainPostedEvents());
    EXPECT_EQ(state->remoteError(), SftpPaneError{"Connection closed by the server"});
    EXPECT_FALSE(state->remoteLoading());
    remote.setHoldListings(false);
}

// The state is destroyed while its listing is held. The future it returned must end cancelled, and
// no change signal may fire after destruction.
TEST_F(SftpBrowserStateTest, AnswersAfterTheBrowserWentAreDropped) {
    auto state = makeState(localDir.path());
    int redraws = 0;
    QObject::connect(state.get(), &SftpBrowserState::changed, [&] { ++redraws; });
    remote.setHoldListings(true);
    QFuture<void> listing = state->loadRemote();
    // Counted after loadRemote, so any change signalled by starting the listing is excluded and
    // only signals from the late answer would show up.
    const int before = redraws;
    state.reset();
    remote.releaseHeld(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return listing.isFinished(); }, 20000));
    EXPECT_TRUE(listing.isCanceled());
    EXPECT_EQ(redraws, before);
}

// A refresh keeps the search text and filters the old rows until the new listing arrives. The pane
// stays a list instead of switching to the spinner.
TEST_F(SftpBrowserStateTest, RefreshKeepsSearchTextAndOldRowsUntilTheNewListing) {
    auto state = makeState(localDir.path());
    await(state->loadRemote());
    state->setRemoteSearchController("zeta");
    remote.setHoldListings(true);
    writeBytes(serverDir.path() + "/zeta2.txt", "z");
    state->loadRemote();
    EXPECT_EQ(state->remoteSearchController(), "zeta");
    EXPECT_EQ(remoteNames(state->filteredRemoteEntries()), QStringList{"zeta.txt"});
    EXPECT_EQ(state->remotePaneView(), SftpPaneView::list);
    remote.releaseHeld(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state->remoteLoading(); }, 20000));
    // Once the held listing lands, the kept query "zeta" matches the new file as well.
    EXPECT_EQ(remoteNames(state->filteredRemoteEntries()), (QStringList{"zeta.txt", "zeta2.txt"}));
}

// The query is trimmed and then matched case-insensitively as a plain substring. A blank query
// matches everything, "*" is not a wildcard, and "a l" needs the inner space to appear in the
// name.
TEST_F(SftpBrowserStateTest, SearchFilterOverTheRemoteListing) {
    auto state = makeState(localDir.path());
    await(state->loadRemote());
    const std::pair<const char*, QStringList> cases[] = {
        {"",
         {"A_dir", "b_dir", "empty", "LOGS", ".hidden", "Alpha.log", "link_to_dir", "syslog.txt",
          "zeta.txt"}},
        {"   ",
         {"A_dir", "b_dir", "empty", "LOGS", ".hidden", "Alpha.log", "link_to_dir", "syslog.txt",
          "zeta.txt"}},
        {" Log ", {"LOGS", "Alpha.log", "syslog.txt"}},
        {"DIR", {"A_dir", "b_dir", "link_to_dir"}},
        {".h", {".hidden"}},
        {"*.txt", {}},
        {"a l", {}},
    };
    for (const auto& [query, names] : cases) {
        state->setRemoteSearchController(QString::fromUtf8(query));
        EXPECT_EQ(remoteNames(state->filteredRemoteEntries()), names) << '"' << query << '"';
        // noMatch is shown only when the query leaves nothing from a non-empty listing.
        EXPECT_EQ(state->remotePaneView(), names.isEmpty() ? SftpPaneView::noMatch : SftpPaneView::list)
            << query;
    }
    // The no-match message trims the query before quoting it.
    EXPECT_EQ(sftpNoMatchText("  Foo "), QStringLiteral("No files or folders match “Foo”."));
}

// "ÄRGER" matching "ärg" shows that case folding covers letters beyond ASCII. A query longer than
// the name can never match.
TEST(NameMatchesSearch, Table) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"syslog.txt", " Log ", true}, {"LOGS", "log", true},         {"anything", "", true},
        {"anything", " \t ", true},    {"report.pdf", "rep*", false}, {"ÄRGER", "ärg", true},
        {"notes", "notes.txt", false},
    };
    for (const auto& [name, query, match] : cases)
        EXPECT_EQ(nameMatchesSearch(QString::fromUtf8(name), QString::fromUtf8(query)), match)
            << name << "/" << query;
}

TEST(SortEntries, FoldersFirstThenLowerCasedCodeUnits) {
    // 0040755 carries the POSIX directory type bits and 0100644 the regular-file bits. Names
    // starting with 'n' get no permissions at all and must still sort as files.
    auto entry = [](const char* name, bool folder) {
        RemoteEntry e;
        e.name = QString::fromUtf8(name);
        if (folder)
            e.attrs.permissions = 0040755;
        else if (name[0] != 'n')
            e.attrs.permissions = 0100644;
        return e;
    };
    QList<RemoteEntry> entries{entry("b", false), entry("Z", true),       entry("_x", false),
                               entry("a", true),  entry("noperm", false), entry("B2", false),
                               entry("é", false), entry(".", true),       entry("..", true)};
    // "." and ".." are dropped, and folders "a", "Z" come first. Files compare lower-cased code
    // units: '_' (0x5F) < 'b' (0x62), "b" < "b2" as a prefix, and "é" (0xE9) sorts after every
    // ASCII letter. Without lower-casing, "B2" (0x42) would come before "_x".
    EXPECT_EQ(remoteNames(prepareRemoteListing(entries)),
              (QStringList{"a", "Z", "_x", "b", "B2", "noperm", "é"}));
}

// Unlike the remote pane, the local pane follows links: docs_link sorts with the folders, while
// broken_link, whose target is missing, counts as a file.
TEST_F(SftpBrowserStateTest, LocalListingShowsHiddenFilesFolderLinksAndSizes) {
    auto state = makeState(localDir.path());
    await(state->loadLocal());
    ASSERT_FALSE(state->localError().has_value()) << state->localError()->text.toStdString();
    EXPECT_EQ(localNames(*state->localEntries()),
              (QStringList{"Docs", "docs_link", "sub", ".profile", "A.md", "b.txt", "broken_link"}));
    EXPECT_TRUE(localNamed(*state, "docs_link").isDirectory);
    EXPECT_FALSE(localNamed(*state, "broken_link").isDirectory);
    EXPECT_EQ(localNamed(*state, "b.txt").path, localDir.path() + "/b.txt");
    // 2048 / 1024 gives "2.0 KB". An empty file gets "0 B", while folders and broken links get no
    // size label at all.
    EXPECT_EQ(fileSizeLabel(localNamed(*state, "b.txt")), std::optional<QString>("2.0 KB"));
    EXPECT_EQ(fileSizeLabel(localNamed(*state, "A.md")), std::optional<QString>("0 B"));
    EXPECT_EQ(fileSizeLabel(localNamed(*state, "broken_link")), std::nullopt);
    EXPECT_EQ(fileSizeLabel(localNamed(*state, "sub")), std::nullopt);
}

// Constructing a state for a folder that does not exist is allowed; the problem only surfaces as
// the pane's error when loadLocal runs.
TEST_F(SftpBrowserStateTest, MissingLocalFolderIsAnError) {
    const QString missing = localDir.path() + "/not-here";
    auto state = makeState(missing);
    await(state->loadLocal());
    ASSERT_TRUE(state->localError().has_value());
    EXPECT_EQ(state->localError()->text, "Path does not exist: " + missing);
    EXPECT_EQ(state->localPaneView(), SftpPaneView::error);
    EXPECT_FALSE(state->localLoading());
}

TEST_F(SftpBrowserStateTest, LocalNavigationDownUpAndToTheRoot) {
    auto state = makeState(localDir.path());
    int navigations = 0;
    // The navigation callback runs once for each change of local folder. Opening a file sends it
    // to the upload callback instead and is not counted as a navigation.
    state->setMaybeDisableAutoUploadAfterLocalNav([&] { ++navigations; });
    QStringList uploads;
    state->setUploadFileFromDisk([&](const QString& path) {
        uploads << path;
        return QtFuture::makeReadyFuture();
    });
    await(state->loadLocal());

    await(state->openLocal(localNamed(*state, "b.txt")));
    EXPECT_EQ(uploads, QStringList{localDir.path() + "/b.txt"});
    EXPECT_EQ(navigations, 0);

    state->setLocalSearchController("s");
    state->setRemoteSearchController("keep");
    // Entering a local folder clears only the local search text.
    await(state->openLocal(localNamed(*state, "sub")));
    EXPECT_EQ(state->localPath(), localDir.path() + "/sub");
    EXPECT_EQ(state->localSearchController(), "");
    EXPECT_EQ(state->remoteSearchController(), "keep");
    EXPECT_EQ(navigations, 1);
    EXPECT_EQ(localNames(*state->localEntries()), QStringList{"deeper"});

    ASSERT_TRUE(state->canGoUpLocal());
    state->goUpLocal();
    EXPECT_EQ(state->localPath(), localDir.path());
    // Up is disabled while the parent is listing, although canGoUpLocal would allow it.
    EXPECT_FALSE(state->localUpEnabled()); // loading
    EXPECT_EQ(navigations, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state->localLoading(); }, 20000));
    EXPECT_TRUE(localNames(*state->localEntries()).contains("sub"));

    // Above the starting folder, up to the file-system root and no further.
    int steps = 0;
    // The 64-step bound keeps the loop finite if the path never reaches "/". Each call is made
    // without waiting, so only the last listing matters.
    while (state->canGoUpLocal() && steps < 64) {
        state->goUpLocal();
        ++steps;
    }
    EXPECT_EQ(state->localPath(), "/");
    EXPECT_FALSE(state->canGoUpLocal());
    const int before = navigations;
    // At "/" going up is a no-op and does not fire the navigation callback.
    state->goUpLocal();
    EXPECT_EQ(state->localPath(), "/");
    EXPECT_EQ(navigations, before);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state->localLoading(); }, 20000));
    EXPECT_FALSE(state->localError().has_value());
    // The root's listing is expected to include a tmp folder.
    EXPECT_TRUE(localNames(*state->localEntries()).contains("tmp"));
    EXPECT_FALSE(state->localUpEnabled());
}

TEST_F(SftpBrowserStateTest, QuickLocalNavigationEndsOnTheLastFolder) {
    auto state = makeState(localDir.path());
    await(state->loadLocal());
    QFuture<void> first = state->openLocal(localNamed(*state, "sub"));
    // The second open is started before the first finishes. The pane must end on Docs, an empty
    // folder, with nothing from "sub" left over.
    QFuture<void> second = state->openLocal(LocalEntry{localDir.path() + "/Docs", true});
    await(first);
    await(second);
    EXPECT_EQ(state->localPath(), localDir.path() + "/Docs");
    EXPECT_EQ(state->localEntries()->size(), 0);
    EXPECT_FALSE(state->localLoading());
}

// Saves an environment variable on construction and restores it on destruction, even when an
// assertion ends the test early.
class EnvVar {
public:
    explicit EnvVar(const char* name)
        : m_name(name), m_set(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {}
    ~EnvVar() {
        if (m_set)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    // qgetenv returns an empty value both for an unset variable and for one set to empty. This
    // flag tells the two apart so the destructor can unset the variable instead of setting it to
    // empty.
    bool m_set;
    QByteArray m_old;
};

// defaultLocalRoot returns USERPROFILE when it is set and otherwise falls back to home.path().
TEST(DefaultLocalRoot, UserProfileWhenSetElseTheHomeFolder) {
    EnvVar guard("USERPROFILE");
    corvane::test::TempHome home;
    qputenv("USERPROFILE", "/somewhere/profile");
    EXPECT_EQ(defaultLocalRoot(), "/somewhere/profile");
    qunsetenv("USERPROFILE");
    EXPECT_EQ(defaultLocalRoot(), home.path());

    // The browser starts there and lists it.
    FolderRemote remote(home.path());
    // Built without a local path, the browser takes defaultLocalRoot as its starting folder.
    SftpBrowserState state(remote);
    EXPECT_EQ(state.localPath(), home.path());
    await(state.loadLocal());
    EXPECT_FALSE(state.localError().has_value());
}

// A profile folder that does not exist is still taken as the start; it fails only when listed,
// with the usual missing-path text.
TEST(DefaultLocalRoot, AMissingProfileFolderShowsAsAListingError) {
    EnvVar guard("USERPROFILE");
    qputenv("USERPROFILE", "/no/such/profile");
    QTemporaryDir server;
    FolderRemote remote(server.path());
    SftpBrowserState state(remote);
    await(state.loadLocal());
    ASSERT_TRUE(state.localError().has_value());
    EXPECT_EQ(state.localError()->text, "Path does not exist: /no/such/profile");
}

} // namespace
