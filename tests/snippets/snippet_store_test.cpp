// The snippets file and the snippet store against real files in a temporary folder.
#include "platform/app_paths.h"
#include "services/storage_error.h"
#include "snippets/snippet_store.h"
#include "support/async_wait.h"
#include "support/file_bytes.h"
#include "support/qt_printers.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace corvane;
using corvane::test::await;

namespace {

// Fields go in the order id, name, command, description; the description defaults to empty.
Snippet snippet(const QString& id, const QString& name, const QString& command,
                const QString& description = {}) {
    return Snippet{id, name, command, description};
}

// Keeps the order of the list, so comparisons with it check order as well as content.
QStringList names(const QList<Snippet>& snippets) {
    QStringList result;
    for (const Snippet& s : snippets)
        result << s.name;
    return result;
}

using corvane::test::readBytes;

// Creates the missing parent folders first, because inside a fresh temporary folder the data path
// does not exist yet.
void writeAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    test::writeBytes(path, bytes);
}

// Read and write for the owner only: the mode every file the store writes must have.
constexpr QFileDevice::Permissions kOwnerReadWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QFileDevice::Permissions unixMode(const QString& path) {
    // Qt reports the owner bits twice (user and owner); compare the owner and other bits.
    return QFileInfo(path).permissions() &
           (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
            QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
}

} // namespace

TEST(SnippetsFile, RoundTripKeepsOrderLinesAndText) {
    // The ids are out of order (b, a, c) to show the file keeps list order. The commands and
    // descriptions hold newlines, non-ASCII text, quotes, backslashes and a tab, which must all
    // survive the round trip.
    const QList<Snippet> snippets = {
        snippet("b-id", "Deploy", "cd /srv/app &&\n  git pull\nsudo systemctl restart app",
                "Pulls and restarts"),
        snippet("a-id", "Disk «usage» ✓", "df -h | grep '^/dev'"),
        snippet("c-id", "Quotes", R"(echo "a\"b" 'c' $HOME \\)", "tab\there"),
    };
    const QByteArray bytes = serializeSnippetsFile(snippets);
    const SnippetsFileContent read = parseSnippetsFile(bytes);
    EXPECT_FALSE(read.damaged);
    EXPECT_EQ(read.snippets, snippets);
    EXPECT_TRUE(bytes.contains("\"version\": 1"));
    EXPECT_TRUE(bytes.contains("Disk «usage» ✓")); // UTF-8 written as it is
    // An empty description is left out of the file and read back as empty.
    EXPECT_FALSE(serializeSnippetsFile({snippet("x", "n", "c")}).contains("description"));
}

TEST(SnippetsFile, ReadsWhatItCanOfBrokenOrUnusualFiles) {
    struct Case {
        const char* what;
        QByteArray bytes;
        QStringList names;
        bool damaged;
    };
    // An empty file gives no snippets and does not count as damaged. Files whose structure is
    // broken yield nothing and are marked damaged. Unknown members and a higher version number are
    // read normally. In the last case, a non-object, a missing command, an empty name and a
    // non-string name are each dropped, while b is kept despite a non-string description.
    const QList<Case> cases = {
        {"empty file", "", {}, false},
        {"not JSON", "{\"snippets\": [", {}, true},
        {"invalid UTF-8", "{\"snippets\": [{\"name\": \"\xff\", \"command\": \"ls\"}]}", {}, true},
        {"top level array", "[{\"name\": \"a\", \"command\": \"ls\"}]", {}, true},
        {"snippets not an array", "{\"snippets\": {}}", {}, true},
        {"no snippets member", "{\"version\": 1}", {}, true},
        {"unknown members ignored",
         "{\"version\": 7, \"colour\": 1, \"snippets\": [{\"name\": \"a\", \"command\": \"ls\", \"icon\": "
         "[1]}]}",
         {"a"},
         false},
        {"unreadable entries skipped, the rest kept",
         "{\"snippets\": [{\"name\": \"a\", \"command\": \"ls\"}, 5, {\"name\": \"no command\"},"
         " {\"name\": \"\", \"command\": \"x\"}, {\"name\": 3, \"command\": \"x\"},"
         " {\"name\": \"b\", \"command\": \"pwd\", \"description\": 9}]}",
         {"a", "b"},
         true},
    };
    for (const Case& c : cases) {
        const SnippetsFileContent read = parseSnippetsFile(c.bytes);
        EXPECT_EQ(names(read.snippets), c.names) << c.what;
        EXPECT_EQ(read.damaged, c.damaged) << c.what;
    }
}

TEST(SnippetsFile, EntriesWithoutAUsableIdGetAFreshOne) {
    // The first "same" keeps its id, but the second "same", the missing id and the numeric id each
    // get a new one, so all four ids are non-empty and distinct.
    const SnippetsFileContent read = parseSnippetsFile(
        "{\"snippets\": [{\"id\": \"same\", \"name\": \"a\", \"command\": \"1\"},"
        " {\"id\": \"same\", \"name\": \"b\", \"command\": \"2\"}, {\"name\": \"c\", \"command\": \"3\"},"
        " {\"id\": 4, \"name\": \"d\", \"command\": \"4\"}]}");
    ASSERT_EQ(read.snippets.size(), 4);
    EXPECT_EQ(read.snippets[0].id, "same");
    QSet<QString> ids;
    for (const Snippet& s : read.snippets) {
        EXPECT_FALSE(s.id.isEmpty()) << s.name.toStdString();
        ids.insert(s.id);
    }
    EXPECT_EQ(ids.size(), 4);
}

TEST(SnippetsFile, MatchesNameCommandAndDescriptionIgnoringCase) {
    const Snippet s = snippet("1", "Deploy app", "git pull && make", "Restarts the Service");
    struct Case {
        const char* query;
        bool matches;
    };
    // An empty or blank query matches everything, and surrounding spaces are trimmed. Otherwise
    // the query must appear, ignoring case, as one piece inside the name, the command or the
    // description.
    for (const Case& c : std::initializer_list<Case>{
             {"", true},
             {"  ", true},
             {"DEPLOY", true},
             {"GIT PULL", true},
             {"service", true},
             {"  make ", true},
             {"rsync", false},
             {"deploy git", false}, // one piece of text, not words from anywhere
         })
        EXPECT_EQ(snippetMatches(s, QString::fromUtf8(c.query)), c.matches) << c.query;
}

class SnippetStoreTest : public ::testing::Test {
protected:
    // Nothing exists under data/corvane at first; the store creates it when it first writes.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString folder() const { return dir.filePath("data/corvane"); }
    QString path() const { return folder() + "/snippets.json"; }

    QTemporaryDir dir;
};

TEST_F(SnippetStoreTest, SavesEditsAndRemovesThroughTheFile) {
    SnippetStore store(path());
    await(store.load());
    EXPECT_TRUE(store.snippets().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder())); // nothing written until something changes

    QSignalSpy changed(&store, &SnippetStore::changed);
    // Saving a snippet with an empty id assigns a new id and returns it; each of the three saves
    // emits changed once.
    const QString first = await(store.save(snippet({}, "first", "ls -l")));
    const QString second = await(store.save(snippet({}, "second", "pwd", "where am I")));
    const QString third = await(store.save(snippet({}, "third", "uptime")));
    EXPECT_EQ(changed.count(), 3);
    EXPECT_NE(first, second);

    Snippet edited = *store.snippet(second);
    edited.name = "second, edited";
    edited.command = "pwd\nls";
    EXPECT_EQ(await(store.save(edited)), second); // kept in place under its id
    await(store.remove(first));

    // A second store reading the same path shows that the edit and the removal reached the file,
    // and that the order and ids were kept.
    SnippetStore reread(path());
    await(reread.load());
    EXPECT_EQ(names(reread.snippets()), QStringList({"second, edited", "third"}));
    EXPECT_EQ(reread.snippet(second)->command, "pwd\nls");
    EXPECT_EQ(reread.snippet(second)->description, "where am I");
    EXPECT_EQ(reread.snippet(third)->id, third);
}

TEST_F(SnippetStoreTest, FileIsOwnerOnlyInAPrivateFolder) {
    // A file left readable by others becomes owner-only with the next save.
    writeAll(path(), serializeSnippetsFile({snippet("1", "a", "ls")}));
    QFile::setPermissions(path(), kOwnerReadWrite | QFileDevice::ReadOther | QFileDevice::ReadGroup);
    SnippetStore store(path());
    await(store.load());
    await(store.save(snippet({}, "b", "pwd")));
    EXPECT_EQ(unixMode(path()), kOwnerReadWrite);

    // A folder the store creates is the owner's only.
    const QString fresh = dir.filePath("fresh/corvane/snippets.json");
    SnippetStore created(fresh);
    await(created.load());
    await(created.save(snippet({}, "a", "ls")));
    // The created folder is rwx for the owner only (0700), and the file is read-write for the
    // owner only (0600).
    EXPECT_EQ(unixMode(QFileInfo(fresh).absolutePath()),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(unixMode(fresh), kOwnerReadWrite);
}

TEST_F(SnippetStoreTest, AFailedWriteLeavesTheOldFileWhole) {
    SnippetStore store(path());
    await(store.load());
    await(store.save(snippet({}, "kept", "ls")));
    const QByteArray before = readBytes(path());
    // For each injected failure, at the write step and at the rename step, the save throws
    // StorageError and the file keeps its earlier bytes exactly.
    for (const PrivateFileStep step : {PrivateFileStep::write, PrivateFileStep::rename}) {
        store.failFileStepForTesting(step);
        EXPECT_THROW(await(store.save(snippet({}, "lost", "rm -rf /tmp/x"))), StorageError);
        EXPECT_EQ(readBytes(path()), before);
        // No temporary file is left behind next to it.
        EXPECT_EQ(QDir(folder()).entryList(QDir::Files), QStringList({"snippets.json"}));
    }
}

TEST_F(SnippetStoreTest, ADamagedFileIsCopiedAsideBeforeItIsReplaced) {
    const QByteArray damaged =
        "{\"snippets\": [{\"name\": \"good\", \"command\": \"ls\"}, {\"name\": \"half\"}]}";
    writeAll(path(), damaged);
    SnippetStore store(path());
    // Loading keeps "good" and drops "half", which has no command.
    await(store.load());
    EXPECT_EQ(names(store.snippets()), QStringList({"good"}));
    await(store.save(snippet({}, "new", "pwd")));
    await(store.save(snippet({}, "newer", "pwd")));
    // The first save copies the damaged bytes aside under a snippets.damaged-*.json name with
    // owner-only mode, and the later save makes no second copy. The new file holds what was
    // readable, followed by the new snippets.
    const QStringList copies = QDir(folder()).entryList({"snippets.damaged-*.json"}, QDir::Files);
    ASSERT_EQ(copies.size(), 1); // the damaged original only, not every later save
    EXPECT_EQ(readBytes(folder() + "/" + copies[0]), damaged);
    EXPECT_EQ(unixMode(folder() + "/" + copies[0]), kOwnerReadWrite);
    EXPECT_EQ(names(parseSnippetsFile(readBytes(path())).snippets), QStringList({"good", "new", "newer"}));
}

TEST(SnippetStorePath, LivesInTheProgramsDataFolder) {
    test::TempHome home;
    // With TempHome in place, the snippets path lies inside its folder, under the program's data
    // directory.
    EXPECT_EQ(snippetsFilePath(), corvaneDataDir() + "/snippets.json");
    EXPECT_TRUE(snippetsFilePath().startsWith(home.path()));
}
