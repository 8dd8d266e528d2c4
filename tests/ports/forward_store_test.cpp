// The forwarding rules and their file: what is written and read back, what a broken file
// still gives, the file's mode, and a failed save leaving the old file whole.
#include "ports/forward_store.h"
#include "services/storage_error.h"
#include "support/async_wait.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace corvane::test {
namespace {

ForwardRule rule(const QString& label, ForwardKind kind, int bindPort, const QString& host = {},
                 int port = 0) {
    ForwardRule r = ForwardRule::create();
    r.label = label;
    r.hostId = QStringLiteral("host-1");
    r.kind = kind;
    r.bindPort = bindPort;
    r.destinationHost = host;
    r.destinationPort = port;
    return r;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

TEST(ForwardStore, RulesRoundTripThroughTheFile) {
    QTemporaryDir dir;
    // The "corvane" subdirectory does not exist in the fresh temporary directory, so the reload
    // below finds three rules only if saving creates it.
    const QString path = dir.filePath(QStringLiteral("corvane/forwards.json"));
    // The non-ASCII guillemets check that the label's text survives being written and read back
    // unchanged.
    ForwardRule database = rule(QStringLiteral("Database «prod»"), ForwardKind::local, 15432,
                                QStringLiteral("db.internal"), 5432);
    database.startWithHost = true;
    ForwardRule socks = rule(QStringLiteral("Browser"), ForwardKind::dynamic, 1080);
    socks.bindAddress = QStringLiteral("::");
    ForwardRule back =
        rule(QStringLiteral("Webhook"), ForwardKind::remote, 9000, QStringLiteral("localhost"), 3000);
    {
        // The first store is scoped so that it is destroyed before the file's mode is checked and
        // a second store reads the file.
        ForwardStore store(path);
        await(store.load());
        EXPECT_TRUE(store.rules().isEmpty());
        await(store.upsert(database));
        await(store.upsert(socks));
        await(store.upsert(back));
        back.label = QStringLiteral("Webhook (edited)");
        // This upsert reuses back's id, so the rule is replaced where it stands. The order goes
        // database, socks, back; then the remove leaves database, back; then the next upsert gives
        // database, back, socks, as checked below.
        await(store.upsert(back)); // replaced in place
        await(store.remove(socks.id));
        await(store.upsert(socks)); // appended again
    }
    // The mask keeps only the group and other read and write bits. Comparing it to no permissions
    // means only the owner may read or write the saved file.
    EXPECT_EQ(QFile(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                           QFileDevice::WriteGroup | QFileDevice::WriteOther),
              QFileDevice::Permissions());
    ForwardStore again(path);
    QSignalSpy changed(&again, &ForwardStore::rulesChanged);
    await(again.load());
    // Loading three rules emits rulesChanged once, not once per rule.
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(again.rules().size(), 3);
    EXPECT_TRUE(again.rules()[0] == database);
    EXPECT_TRUE(again.rules()[1] == back);
    EXPECT_TRUE(again.rules()[2] == socks);
    EXPECT_EQ(again.rules()[2].destinationHost, QString()); // a SOCKS rule keeps no destination
}

struct BrokenCase {
    const char* name;
    QByteArray bytes;
    QStringList labels; // of the rules still read
    // Whether the parse flags the file as damaged, checked separately from which rules were still
    // read.
    bool damaged;
};

// One valid local rule; most broken cases below are made by a textual replace on one of its
// fields.
const QByteArray kGood = R"({"id":"a","label":"good","hostId":"h","kind":"local","bindAddress":"127.0.0.1",
"bindPort":8080,"destinationHost":"db","destinationPort":5432,"startWithHost":true})";

class BrokenFiles : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenFiles, ReadTolerantly) {
    const BrokenCase& c = GetParam();
    // Parses the bytes directly, with no store or file involved.
    const ForwardsFileContent content = parseForwardsFile(c.bytes);
    QStringList labels;
    for (const ForwardRule& r : content.rules)
        labels << r.label;
    EXPECT_EQ(labels, c.labels);
    EXPECT_EQ(content.damaged, c.damaged);
}

// An empty file and an empty array are both undamaged. A truncated, non-JSON or non-array file
// gives no rules, even though the truncated one starts with a whole rule. A non-object element
// such as 42 is skipped while the good rule stays. A rule with an invalid field is dropped. A
// duplicate id leaves a single "good". A dynamic rule without a destination is valid and
// undamaged.
INSTANTIATE_TEST_SUITE_P(
    Table, BrokenFiles,
    ::testing::Values(
        BrokenCase{"empty", "", {}, false}, BrokenCase{"emptyArray", "[]", {}, false},
        BrokenCase{"good", "[" + kGood + "]", {"good"}, false},
        BrokenCase{"truncated", "[" + kGood + ",{\"id\":\"b\",\"lab", {}, true},
        BrokenCase{"notJson", "\x01\x02garbage", {}, true},
        BrokenCase{"notAnArray", "{\"rules\":[]}", {}, true},
        BrokenCase{"notAnObject", "[" + kGood + ",42]", {"good"}, true},
        BrokenCase{
            "unknownKind", "[" + QByteArray(kGood).replace("\"local\"", "\"sideways\"") + "]", {}, true},
        BrokenCase{"portOutOfRange", "[" + QByteArray(kGood).replace("8080", "70000") + "]", {}, true},
        BrokenCase{"portNotANumber", "[" + QByteArray(kGood).replace("8080", "\"8080\"") + "]", {}, true},
        BrokenCase{"portFraction", "[" + QByteArray(kGood).replace("8080", "80.5") + "]", {}, true},
        BrokenCase{"noHost", "[" + QByteArray(kGood).replace("\"hostId\":\"h\",", "") + "]", {}, true},
        BrokenCase{"localWithoutDestination",
                   "[" + QByteArray(kGood).replace("\"destinationHost\":\"db\",", "") + "]",
                   {},
                   true},
        BrokenCase{"duplicateId", "[" + kGood + "," + kGood + "]", {"good"}, true},
        BrokenCase{"dynamicWithoutDestination",
                   R"([{"id":"s","label":"socks","hostId":"h","kind":"dynamic","bindPort":1080}])",
                   {"socks"},
                   false}),
    [](const ::testing::TestParamInfo<BrokenCase>& param) { return std::string(param.param.name); });

TEST(ForwardStore, ADamagedFileIsKeptAsideBeforeItIsReplaced) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("forwards.json"));
    // The first element is whole but the array is cut off, so the parse reports damage and no
    // rules.
    const QByteArray damaged = "[" + kGood + ",{\"half";
    writeFile(path, damaged);
    ForwardStore store(path);
    await(store.load());
    // Saving after loading a damaged file first leaves a byte-for-byte copy of it as
    // forwards.damaged-*.json. The new file holds only the added rule, as the damaged one yielded
    // none.
    await(store.upsert(rule(QStringLiteral("new"), ForwardKind::dynamic, 1080)));
    const QStringList copies = QDir(dir.path()).entryList({QStringLiteral("forwards.damaged-*.json")});
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(readFile(dir.filePath(copies[0])), damaged);
    EXPECT_EQ(parseForwardsFile(readFile(path)).rules.size(), 1);
}

TEST(ForwardStore, AFailedSaveLeavesTheOldFileWhole) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("forwards.json"));
    ForwardStore store(path);
    await(store.load());
    await(store.upsert(rule(QStringLiteral("first"), ForwardKind::dynamic, 1080)));
    const QByteArray before = readFile(path);
    // The write and the rename are made to fail in turn on the same store. Each failure must
    // surface as a StorageError from the awaited upsert.
    for (PrivateFileStep step : {PrivateFileStep::write, PrivateFileStep::rename}) {
        store.failFileStepForTesting(step);
        EXPECT_THROW(await(store.upsert(rule(QStringLiteral("second"), ForwardKind::dynamic, 1081))),
                     StorageError);
        // After either failure the file still holds exactly the one-rule contents saved before.
        EXPECT_EQ(readFile(path), before);
    }
    // The only file left in the directory is forwards.json, with no temporary or partial file from
    // the failed saves.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("forwards.json")});
}

struct ProblemCase {
    const char* name;
    ForwardKind kind;
    const char* bind;
    int bindPort;
    const char* host;
    int port;
    const char* problem; // empty: none
};

class RuleProblems : public ::testing::TestWithParam<ProblemCase> {};

TEST_P(RuleProblems, AreNamed) {
    const ProblemCase& c = GetParam();
    // The table's host and port go through the helper; the bind address is set separately below,
    // overriding whatever the rule held.
    ForwardRule r = rule(QStringLiteral("r"), c.kind, c.bindPort, QString::fromUtf8(c.host), c.port);
    r.bindAddress = QString::fromUtf8(c.bind);
    // A rule without a problem gives nullopt, which becomes an empty string and matches the
    // table's "".
    EXPECT_EQ(r.problem().value_or(QString()), QString::fromUtf8(c.problem));
}

// A blank host " " counts as missing. The bind address "localhost" passes for a remote rule, while
// "my laptop" is rejected. Ports are checked against 1..65535, so 0 and 65536 each fail.
INSTANTIATE_TEST_SUITE_P(
    Table, RuleProblems,
    ::testing::Values(
        ProblemCase{"local", ForwardKind::local, "127.0.0.1", 8080, "db", 5432, ""},
        ProblemCase{"dynamic", ForwardKind::dynamic, "::1", 1080, "", 0, ""},
        ProblemCase{"remoteByName", ForwardKind::remote, "localhost", 9000, "127.0.0.1", 3000, ""},
        ProblemCase{"portZero", ForwardKind::local, "127.0.0.1", 0, "db", 5432,
                    "The port must be between 1 and 65535."},
        ProblemCase{"bindNotAnAddress", ForwardKind::dynamic, "my laptop", 1080, "", 0,
                    "The bind address must be an IP address of this machine, such as 127.0.0.1."},
        ProblemCase{"noDestination", ForwardKind::local, "127.0.0.1", 8080, " ", 5432,
                    "Enter the destination host."},
        ProblemCase{"destinationWithSpace", ForwardKind::remote, "127.0.0.1", 8080, "a b", 5432,
                    "The destination host cannot contain spaces."},
        ProblemCase{"destinationPort", ForwardKind::local, "127.0.0.1", 8080, "db", 65536,
                    "The destination port must be between 1 and 65535."}),
    [](const ::testing::TestParamInfo<ProblemCase>& param) { return std::string(param.param.name); });

TEST(ForwardRules, AllInterfacesAreRecognised) {
    ForwardRule r = rule(QStringLiteral("r"), ForwardKind::dynamic, 1080);
    for (const char* address : {"0.0.0.0", "::", " 0.0.0.0 "}) {
        r.bindAddress = QString::fromLatin1(address);
        EXPECT_TRUE(r.bindsAllInterfaces()) << address;
    }
    for (const char* address : {"127.0.0.1", "::1", "192.168.1.4"}) {
        r.bindAddress = QString::fromLatin1(address);
        EXPECT_FALSE(r.bindsAllInterfaces()) << address;
    }
}

} // namespace
} // namespace corvane::test
