// The recursive folder watch on real temporary folders.
#include "platform/folder_watch.h"
#include "support/async_wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

namespace corvane {

// Lets gtest print events in failure messages. The kind is looked up by the enum's integer value,
// so the table must list the names in the order of Kind's values.
void PrintTo(const FolderWatchEvent& e, std::ostream* os) {
    static const char* const kinds[] = {"created", "modified", "deleted", "moved"};
    *os << kinds[static_cast<int>(e.kind)] << ' ' << e.path.toStdString();
    if (!e.fromPath.isEmpty())
        *os << " (from " << e.fromPath.toStdString() << ')';
    if (e.isFolder)
        *os << " [folder]";
}

namespace test {
namespace {

using Kind = FolderWatchEvent::Kind;
// Upper bound for every wait, in milliseconds; each wait ends as soon as its condition holds.
constexpr int kEventWaitMs = 10000;

// An ASSERT in a void helper only leaves the helper, so the calling test goes on after a failure
// here.
void writeFile(const QString& path, const QByteArray& data = "x") {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(data), data.size());
}

void renameOrFail(const QString& from, const QString& to) {
    ASSERT_TRUE(QDir().rename(from, to)) << from.toStdString() << " -> " << to.toStdString();
}

// Builds an event in field order kind, path, fromPath, isFolder; from is only filled in for moves.
FolderWatchEvent ev(Kind kind, const QString& path, bool isFolder = false, const QString& from = {}) {
    return FolderWatchEvent{kind, path, from, isFolder};
}

class FolderWatchTest : public ::testing::Test {
public:
    // The root is what gets watched; outside is a sibling folder in the same temporary folder,
    // used as source or target for moves across the watch's border.
    QString in(const QString& relative) const { return m_root + '/' + relative; }
    QString out(const QString& relative) const { return m_outside + '/' + relative; }

protected:
    // Both folders live inside m_dir, so they go away with it.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.path() + "/root";
        m_outside = m_dir.path() + "/outside";
        ASSERT_TRUE(QDir().mkpath(m_root));
        ASSERT_TRUE(QDir().mkpath(m_outside));
    }

    // The watch is the context of both connections, so the lambdas stop firing once m_watch is
    // destroyed. Tests that need other connections, or a different start, build their own watch
    // instead.
    void startWatch() {
        m_watch = createFolderWatch();
        QObject::connect(m_watch.get(), &FolderWatch::event, m_watch.get(),
                         [this](const FolderWatchEvent& e) { m_events.append(e); });
        QObject::connect(m_watch.get(), &FolderWatch::error, m_watch.get(),
                         [this](const QString& message) { m_errors.append(message); });
        ASSERT_TRUE(m_watch->start(m_root)) << m_watch->errorString().toStdString();
        ASSERT_TRUE(m_watch->isRunning());
    }

    bool waitForEvent(const FolderWatchEvent& expected) {
        // qWaitFor runs the event loop while it waits, which is what lets the watch deliver its
        // signals; it gives false after kEventWaitMs.
        return QTest::qWaitFor([&] { return m_events.contains(expected); }, kEventWaitMs);
    }

    // Writes a marker file and waits for it: the system reports changes in order, so every
    // change made before the marker has been delivered by then. The marker's own events
    // are taken out again.
    void sync() {
        // Every marker gets a new numbered name, so an earlier marker's events cannot end this
        // wait. The wait is for modified, which comes after created.
        const QString marker = in(QStringLiteral(".sync-%1").arg(++m_syncs));
        writeFile(marker);
        ASSERT_TRUE(waitForEvent(ev(Kind::modified, marker))) << "no event for the marker";
        // Removes both the created and the modified events of the marker.
        m_events.removeIf([&](const FolderWatchEvent& e) { return e.path == marker; });
    }

    // A file written now at `relative` gives exactly its two events: its folder is watched
    // under that path.
    void expectNewFileReported(const QString& relative) {
        // Cleared first, so only this write's events are compared.
        m_events.clear();
        writeFile(in(relative));
        sync();
        // Exactly two events, created then modified, shows the file's folder is watched and
        // reported under that path.
        EXPECT_EQ(m_events, (QList{ev(Kind::created, in(relative)), ev(Kind::modified, in(relative))}));
    }

    QTemporaryDir m_dir;
    QString m_root;
    QString m_outside;
    std::unique_ptr<FolderWatch> m_watch;
    QList<FolderWatchEvent> m_events;
    QStringList m_errors;
    int m_syncs = 0;
};

// One change each, made after the watch started, and exactly the events it must give.
struct ChangeCase {
    const char* name;
    // Its changes happen before the watch starts, so they give no events.
    std::function<void(FolderWatchTest&)> before; // runs before the watch starts
    std::function<void(FolderWatchTest&)> change;
    // Built from the fixture, because the paths depend on the temporary folder.
    std::function<QList<FolderWatchEvent>(FolderWatchTest&)> expected;
};

class FolderWatchChange : public FolderWatchTest, public ::testing::WithParamInterface<ChangeCase> {};

// Each case runs its setup, starts the watch, makes one change and syncs; the whole event list
// must then match and no error may have come.
TEST_P(FolderWatchChange, GivesExactlyItsEvents) {
    const ChangeCase& c = GetParam();
    if (c.before)
        c.before(*this);
    startWatch();
    c.change(*this);
    sync();
    EXPECT_EQ(m_events, c.expected(*this));
    EXPECT_TRUE(m_errors.isEmpty()) << m_errors.join("; ").toStdString();
}

// Case names become the test names, so they must be unique, valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    Changes, FolderWatchChange,
    ::testing::Values(
        ChangeCase{"NewFile",
                   {},
                   [](auto& fx) { writeFile(fx.in("a.txt")); },
                   [](auto& fx) {
                       // Opening creates the file, and closing it after writing gives modified.
                       return QList{ev(Kind::created, fx.in("a.txt")), ev(Kind::modified, fx.in("a.txt"))};
                   }},
        // Many writes and flushes, one close: one event, not one per write.
        ChangeCase{"SaveOfExistingFile", [](auto& fx) { writeFile(fx.in("b.txt")); },
                   [](auto& fx) {
                       // Twenty appended blocks, each flushed, followed by one close at the end of
                       // the lambda. The expected list holds a single modified and no created,
                       // because the file already existed.
                       QFile file(fx.in("b.txt"));
                       ASSERT_TRUE(file.open(QIODevice::Append));
                       for (int i = 0; i < 20; ++i) {
                           file.write(QByteArray(4096, 'y'));
                           file.flush();
                       }
                   },
                   [](auto& fx) { return QList{ev(Kind::modified, fx.in("b.txt"))}; }},
        ChangeCase{"DeletedFile", [](auto& fx) { writeFile(fx.in("c.txt")); },
                   [](auto& fx) { ASSERT_TRUE(QFile::remove(fx.in("c.txt"))); },
                   [](auto& fx) { return QList{ev(Kind::deleted, fx.in("c.txt"))}; }},
        ChangeCase{
            "MoveInsideTheTree",
            [](auto& fx) {
                // sub exists before the start, so the move's target folder is already watched.
                writeFile(fx.in("d.txt"));
                ASSERT_TRUE(QDir().mkpath(fx.in("sub")));
            },
            [](auto& fx) { renameOrFail(fx.in("d.txt"), fx.in("sub/e.txt")); },
            [](auto& fx) { return QList{ev(Kind::moved, fx.in("sub/e.txt"), false, fx.in("d.txt"))}; }},
        ChangeCase{"MoveOutOfTheTree", [](auto& fx) { writeFile(fx.in("f.txt")); },
                   [](auto& fx) { renameOrFail(fx.in("f.txt"), fx.out("f.txt")); },
                   [](auto& fx) { return QList{ev(Kind::deleted, fx.in("f.txt"))}; }},
        ChangeCase{"MoveIntoTheTree", [](auto& fx) { writeFile(fx.out("g.txt")); },
                   [](auto& fx) { renameOrFail(fx.out("g.txt"), fx.in("g.txt")); },
                   [](auto& fx) { return QList{ev(Kind::created, fx.in("g.txt"))}; }},
        ChangeCase{"FileInFolderThatExistedAtStart",
                   [](auto& fx) { ASSERT_TRUE(QDir().mkpath(fx.in("s/deep"))); },
                   [](auto& fx) { writeFile(fx.in("s/deep/h.txt")); },
                   [](auto& fx) {
                       // A folder two levels down that existed at the start is watched too. The
                       // file written there gives the same two events as one written in the root.
                       return QList{ev(Kind::created, fx.in("s/deep/h.txt")),
                                    ev(Kind::modified, fx.in("s/deep/h.txt"))};
                   }}),
    [](const ::testing::TestParamInfo<ChangeCase>& paramInfo) { return std::string(paramInfo.param.name); });

// Nothing is delivered until sync runs the event loop, so new/a/b and both files exist before the
// watch can add the new folder. They must still be reported, which means the new folder is
// scanned.
TEST_F(FolderWatchTest, FolderCreatedLaterReportsFilesWrittenBeforeItsWatchAndIsWatched) {
    startWatch();
    // All of this happens before the event loop runs, so before any new folder is watched.
    ASSERT_TRUE(QDir().mkpath(in("new/a/b")));
    writeFile(in("new/a/b/early.txt"));
    writeFile(in("new/top.txt"));
    sync();
    // Only contains is checked, since the scan fixes neither the order nor the absence of further
    // events; the folder's own event has isFolder set.
    EXPECT_TRUE(m_events.contains(ev(Kind::created, in("new"), true)));
    EXPECT_TRUE(m_events.contains(ev(Kind::created, in("new/a/b/early.txt"))));
    EXPECT_TRUE(m_events.contains(ev(Kind::created, in("new/top.txt"))));

    expectNewFileReported("new/a/b/later.txt");
}

TEST_F(FolderWatchTest, FolderMovedInIsScannedAndWatched) {
    ASSERT_TRUE(QDir().mkpath(out("pkg/inner")));
    writeFile(out("pkg/x.txt"));
    writeFile(out("pkg/inner/y.txt"));
    startWatch();
    renameOrFail(out("pkg"), in("pkg"));
    sync();
    EXPECT_TRUE(m_events.contains(ev(Kind::created, in("pkg"), true)));
    EXPECT_TRUE(m_events.contains(ev(Kind::created, in("pkg/x.txt"))));
    EXPECT_TRUE(m_events.contains(ev(Kind::created, in("pkg/inner/y.txt"))));

    // A file written later in the moved-in tree shows the inner folder is now watched.
    expectNewFileReported("pkg/inner/z.txt");
}

TEST_F(FolderWatchTest, FolderRenamedInsideIsReportedUnderItsNewName) {
    ASSERT_TRUE(QDir().mkpath(in("old/sub")));
    startWatch();
    renameOrFail(in("old"), in("renamed"));
    sync();
    // Renaming a folder gives one moved event for the folder alone, with none for what it holds.
    EXPECT_EQ(m_events, (QList{ev(Kind::moved, in("renamed"), true, in("old"))}));

    // The subfolder is still watched, and reported under the new name.
    expectNewFileReported("renamed/sub/f.txt");
}

TEST_F(FolderWatchTest, FolderMovedOutIsNoLongerReported) {
    ASSERT_TRUE(QDir().mkpath(in("leaving/sub")));
    startWatch();
    renameOrFail(in("leaving"), out("left"));
    sync();
    // A folder moved out shows up as deleted, flagged as a folder.
    EXPECT_EQ(m_events, (QList{ev(Kind::deleted, in("leaving"), true)}));

    m_events.clear();
    writeFile(out("left/sub/f.txt"));
    sync();
    // Writes in the moved-out tree give nothing, while the marker sync in the root still works.
    EXPECT_TRUE(m_events.isEmpty()) << ::testing::PrintToString(m_events);
}

TEST_F(FolderWatchTest, DroppedEventsEndTheWatchWithAnError) {
    // The kernel's inotify queue limit, read from /proc, so this test needs Linux.
    QFile limitFile(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    ASSERT_TRUE(limitFile.open(QIODevice::ReadOnly));
    const int queueLimit = limitFile.readAll().trimmed().toInt();
    ASSERT_GT(queueLimit, 0);
    startWatch();
    // Each new file queues two events (created, closed after writing); the event loop does
    // not run meanwhile, so nothing is read and the queue overflows.
    for (int i = 0; i <= queueLimit / 2; ++i) {
        // limit/2 + 1 files are opened. With a limit of 16384 that is 8193 files, giving 16386
        // events, more than the queue takes. Each QFile closes at the end of its iteration.
        QFile file(in(QStringLiteral("f%1").arg(i)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_errors.isEmpty(); }, kEventWaitMs));
    EXPECT_TRUE(m_errors.first().contains("overflow")) << m_errors.first().toStdString();
    // Exactly one error is reported, and errorString keeps that same message after the watch
    // stops.
    EXPECT_EQ(m_errors.size(), 1);
    EXPECT_FALSE(m_watch->isRunning());
    EXPECT_EQ(m_watch->errorString(), m_errors.first());
}

TEST_F(FolderWatchTest, RemovedRootIsAnError) {
    ASSERT_TRUE(QDir().mkpath(in("sub")));
    writeFile(in("sub/f.txt"));
    startWatch();
    // The root is removed with its contents, which gives one error naming the root path and ends
    // the watch.
    ASSERT_TRUE(QDir(m_root).removeRecursively());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_errors.isEmpty(); }, kEventWaitMs));
    EXPECT_EQ(m_errors, QStringList{"The watched folder was removed: " + m_root});
    EXPECT_FALSE(m_watch->isRunning());
}

TEST_F(FolderWatchTest, MovedRootIsAnError) {
    startWatch();
    // A moved root gives its own message, distinct from a removed one.
    renameOrFail(m_root, out("root-moved"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_errors.isEmpty(); }, kEventWaitMs));
    EXPECT_EQ(m_errors, QStringList{"The watched folder was moved or renamed: " + m_root});
    EXPECT_FALSE(m_watch->isRunning());
}

TEST_F(FolderWatchTest, RootThatIsALinkToAFolderIsWatchedUnderTheLinksPath) {
    const QString link = out("link-to-root");
    // The watch is started on a link to the root, while the file is written through the real path.
    // The events must carry the link's path, with created first.
    ASSERT_TRUE(QFile::link(m_root, link));
    m_watch = createFolderWatch();
    QObject::connect(m_watch.get(), &FolderWatch::event, m_watch.get(),
                     [this](const FolderWatchEvent& e) { m_events.append(e); });
    ASSERT_TRUE(m_watch->start(link)) << m_watch->errorString().toStdString();
    writeFile(in("through-link.txt"));
    ASSERT_TRUE(waitForEvent(ev(Kind::modified, link + "/through-link.txt")));
    EXPECT_EQ(m_events.first(), ev(Kind::created, link + "/through-link.txt"));
}

// A failed start returns false at once with a reason. The same object is then started again, and
// errorString gives the newer reason.
TEST_F(FolderWatchTest, StartFailsWithAReadableReason) {
    auto watch = createFolderWatch();
    EXPECT_FALSE(watch->start(in("missing")));
    EXPECT_EQ(watch->errorString(), "Folder does not exist: " + in("missing"));
    EXPECT_FALSE(watch->isRunning());

    writeFile(in("plain.txt"));
    EXPECT_FALSE(watch->start(in("plain.txt")));
    EXPECT_EQ(watch->errorString(), "Not a folder: " + in("plain.txt"));
}

TEST_F(FolderWatchTest, BackgroundStartReportsReadyThenWatchesTheWholeTree) {
    // Thirty nested folder pairs give the background walk enough to do for the ready check to be
    // meaningful.
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(QDir().mkpath(in(QStringLiteral("a%1/b%1").arg(i))));
    m_watch = createFolderWatch();
    QObject::connect(m_watch.get(), &FolderWatch::event, m_watch.get(),
                     [this](const FolderWatchEvent& e) { m_events.append(e); });
    int readies = 0;
    QObject::connect(m_watch.get(), &FolderWatch::ready, m_watch.get(), [&] { ++readies; });
    ASSERT_TRUE(m_watch->startInBackground(m_root)) << m_watch->errorString().toStdString();
    EXPECT_TRUE(m_watch->isRunning());
    // startInBackground returns running but not yet ready; ready comes later and is emitted once.
    EXPECT_FALSE(m_watch->isReady()); // the walk reports on the event loop
    // The root is watched from the start, so this write's events arrive even though they come
    // during the walk.
    writeFile(in("early.txt"));       // in the root, watched from the start: kept for later
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_watch->isReady(); }, kEventWaitMs));
    EXPECT_EQ(readies, 1);
    EXPECT_TRUE(waitForEvent(ev(Kind::modified, in("early.txt"))));
    expectNewFileReported("a29/b29/deep.txt");

    // Failures of the root show at once; a stop during the walk ends it without ready().
    auto other = createFolderWatch();
    // A bad root is refused synchronously, the same way as with start.
    EXPECT_FALSE(other->startInBackground(in("missing")));
    EXPECT_EQ(other->errorString(), "Folder does not exist: " + in("missing"));
    int otherReadies = 0;
    QObject::connect(other.get(), &FolderWatch::ready, other.get(), [&] { ++otherReadies; });
    ASSERT_TRUE(other->startInBackground(m_root));
    other->stop();
    // Waits until the global thread pool is idle, so the walk has ended. Processing pending events
    // then delivers any ready() that was queued, and there must be none.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QThreadPool::globalInstance()->activeThreadCount() == 0; },
                                kEventWaitMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(otherReadies, 0);
    EXPECT_FALSE(other->isReady());
}

TEST_F(FolderWatchTest, StoppingFromItsOwnSignalEndsDeliveryAtOnce) {
    m_watch = createFolderWatch();
    // Stops the watch from inside its own event handler.
    QObject::connect(m_watch.get(), &FolderWatch::event, m_watch.get(), [this](const FolderWatchEvent& e) {
        m_events.append(e);
        m_watch->stop();
    });
    ASSERT_TRUE(m_watch->start(m_root));
    // Several events in one read: only the first may come through.
    writeFile(in("one.txt"));
    writeFile(in("two.txt"));
    // Both files' events come in one read; the rest of it is dropped once stopped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_events.isEmpty(); }, kEventWaitMs));
    // Only the first event of the read arrives; the rest is dropped once stop has run.
    EXPECT_EQ(m_events, (QList{ev(Kind::created, in("one.txt"))}));
    EXPECT_FALSE(m_watch->isRunning());
}

} // namespace
} // namespace test
} // namespace corvane
