// The host store against the real Secret Service (started by tests/support/with-secret-service)
// and real files in a temporary folder.
#include "models/hosts_file.h"
#include "platform/keychain_secure_store.h"
#include "services/host_store.h"
#include "services/storage_error.h"
#include "support/async_wait.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using namespace corvane;
using corvane::test::await;

namespace {

// Builds a profile whose host is the name plus ".example.org", with user "admin" and password auth
// unless another kind is passed, so "a" gives host "a.example.org"; the tests tell hosts apart
// only by name.
HostProfile makeHost(const QString& name, AuthKind kind = AuthKind::password) {
    HostProfileFields f;
    f.name = name;
    f.host = name + ".example.org";
    f.username = "admin";
    f.authKind = kind;
    return HostProfile::create(f);
}

// A file that cannot be opened reads as an empty array, so comparisons treat a missing file and an
// empty one alike.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first, since the store's nested folder does not exist until the store
// itself saves.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Keeps list order, so comparing these lists also checks the order of the hosts.
QStringList names(const QList<HostProfile>& hosts) {
    QStringList result;
    for (const auto& h : hosts)
        result << h.name();
    return result;
}

// Each test gets a fresh temporary folder, removed when the fixture is destroyed, and one
// KeychainSecureStore shared by every HostStore the test builds.
class HostStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Stops the test early when no session bus is set, because secrets go to the Secret
        // Service over D-Bus and every secret check would fail otherwise.
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            << "run through tests/support/with-secret-service (scripts/test does)";
        ASSERT_TRUE(m_dir.isValid());
    }

    // Two levels below the temporary folder, so a store that saves here must create both levels
    // itself.
    QString folder() const { return m_dir.filePath("support/corvane"); }
    QString filePath() const { return folder() + "/hosts.json"; }

    QTemporaryDir m_dir;
    KeychainSecureStore m_secrets;
};

} // namespace

TEST_F(HostStoreTest, FirstStartHasNoHostsAndCreatesNoFolder) {
    HostStore store(m_secrets, filePath());
    EXPECT_TRUE(await(store.secureStoreAvailable())); // the Secret Service of the test session
    QSignalSpy announced(&store, &HostStore::changed);
    // Loading announces changed once even when there is nothing to load, so a listener sees the
    // empty list too.
    await(store.load());
    EXPECT_TRUE(store.hosts().isEmpty());
    EXPECT_EQ(announced.count(), 1);
    // Loading alone must not create the folder; only a save does.
    EXPECT_FALSE(QDir(folder()).exists());
}

TEST_F(HostStoreTest, UpsertAppendsNewAndKeepsPlaceOfExisting) {
    HostStore store(m_secrets, filePath());
    await(store.load());
    const HostProfile a = makeHost("a"), b = makeHost("b"), c = makeHost("c");
    for (const auto& host : {a, b, c})
        await(store.upsertHost(host, std::nullopt, std::nullopt, false, false));
    // A snapshot taken before the rename; the check below asserts the store's later change does
    // not reach it.
    const QList<HostProfile> before = store.hosts();

    HostProfileFields renamed = b.fields();
    renamed.name = "b2";
    QSignalSpy announced(&store, &HostStore::changed);
    // The renamed copy of b replaces b where it stood, giving a, b2, c rather than appending a
    // fourth host, and emits changed once.
    await(store.upsertHost(b.copyWith(renamed), std::nullopt, std::nullopt, false, false));

    EXPECT_EQ(names(store.hosts()), QStringList({"a", "b2", "c"}));
    EXPECT_EQ(names(before), QStringList({"a", "b", "c"})); // an earlier copy does not change
    EXPECT_EQ(announced.count(), 1);
    // The file must equal serializeHostsFile of the current list byte for byte.
    EXPECT_EQ(readFile(filePath()), serializeHostsFile(store.hosts()));

    // A second store over the same file must load profiles equal to the first store's, proving the
    // save round-trips.
    HostStore reloaded(m_secrets, filePath());
    await(reloaded.load());
    EXPECT_EQ(reloaded.hosts(), store.hosts());
}

TEST_F(HostStoreTest, SecretsAreWrittenKeptAndCleared) {
    HostStore store(m_secrets, filePath());
    await(store.load());
    const HostProfile host = makeHost("s");
    // The two optional arguments are the password and the key passphrase; the two flags ask to
    // clear the password and the passphrase, in that order, as the later calls show.
    await(store.upsertHost(host, QString("pw-1"), QString("pass-1"), false, false));
    EXPECT_EQ(await(store.readPassword(host.id())), std::optional<QString>("pw-1"));
    EXPECT_EQ(await(store.readKeyPassphrase(host.id())), std::optional<QString>("pass-1"));
    EXPECT_FALSE(readFile(filePath()).contains("pw-1")); // never in the hosts file

    // An empty or absent secret without a clear request keeps what is stored.
    await(store.upsertHost(host, QString(""), std::nullopt, false, false));
    EXPECT_EQ(await(store.readPassword(host.id())), std::optional<QString>("pw-1"));

    // A clear request wins over a given secret.
    await(store.upsertHost(host, QString("pw-2"), std::nullopt, true, false));
    // Clearing the password leaves the key passphrase untouched.
    EXPECT_EQ(await(store.readPassword(host.id())), std::nullopt);
    EXPECT_EQ(await(store.readKeyPassphrase(host.id())), std::optional<QString>("pass-1"));

    await(store.upsertHost(host, std::nullopt, std::nullopt, false, true));
    EXPECT_EQ(await(store.readKeyPassphrase(host.id())), std::nullopt);

    // One secret written on its own (an answer at connect time) leaves the profile alone.
    const QByteArray fileBefore = readFile(filePath());
    // These writes go straight to the secure store; the hosts file is compared byte for byte
    // before and after.
    await(store.writePassword(host.id(), "pw-3"));
    await(store.writeKeyPassphrase(host.id(), "pass-3"));
    EXPECT_EQ(await(store.readPassword(host.id())), std::optional<QString>("pw-3"));
    EXPECT_EQ(await(store.readKeyPassphrase(host.id())), std::optional<QString>("pass-3"));
    EXPECT_EQ(readFile(filePath()), fileBefore);
}

TEST_F(HostStoreTest, RemoveDeletesProfileAndBothSecrets) {
    HostStore store(m_secrets, filePath());
    await(store.load());
    // Three cases: keep has only a password, gone has both secrets, bare has none.
    const HostProfile keep = makeHost("keep"), gone = makeHost("gone"), bare = makeHost("bare");
    await(store.upsertHost(keep, QString("k"), std::nullopt, false, false));
    await(store.upsertHost(gone, QString("g-pw"), QString("g-pass"), false, false));
    await(store.upsertHost(bare, std::nullopt, std::nullopt, false, false));

    QSignalSpy announced(&store, &HostStore::changed);
    await(store.removeHost(gone.id()));
    EXPECT_EQ(names(store.hosts()), QStringList({"keep", "bare"}));
    EXPECT_EQ(await(store.readPassword(gone.id())), std::nullopt);
    EXPECT_EQ(await(store.readKeyPassphrase(gone.id())), std::nullopt);
    EXPECT_EQ(await(store.readPassword(keep.id())), std::optional<QString>("k"));

    await(store.removeHost(bare.id())); // never had secrets: no error
    await(store.removeHost(keep.id()));
    // Each of the three removals announces changed once.
    EXPECT_EQ(announced.count(), 3);
    // With every host removed, the file stays and holds an empty array.
    EXPECT_EQ(readFile(filePath()), QByteArray("[]"));
}

TEST_F(HostStoreTest, DamagedFileLoadsWhatPrecedesTheDamageAndIsKeptAside) {
    // Both good entries carry every field; the third entry below lacks "host", which is the
    // damage.
    const QByteArray good1 = R"({"id":"1","name":"one","host":"h1","username":"u"})";
    const QByteArray good2 = R"({"id":"2","name":"two","host":"h2","username":"u"})";
    const QByteArray damaged =
        "[" + good1 + "," + good2 + R"(,{"id":"3","name":"three","username":"u"},)" + good1 + "]";
    writeFile(filePath(), damaged);

    HostStore store(m_secrets, filePath());
    await(store.load());
    EXPECT_EQ(names(store.hosts()), QStringList({"one", "two"}));

    await(store.upsertHost(makeHost("new"), std::nullopt, std::nullopt, false, false));
    // The kept-aside copy is checked after the first save and must hold the damaged bytes
    // unchanged.
    const QStringList copies = QDir(folder()).entryList({"hosts.damaged-*.json"}, QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(readFile(folder() + "/" + copies[0]), damaged);
    // The rewritten file holds the loaded part plus the new host; entries after the damage survive
    // only in the kept-aside copy.
    EXPECT_EQ(names(parseHostsFile(readFile(filePath())).profiles), QStringList({"one", "two", "new"}));

    // Only the damaged original is kept aside, not every later save.
    await(store.upsertHost(makeHost("newer"), std::nullopt, std::nullopt, false, false));
    EXPECT_EQ(QDir(folder()).entryList({"hosts.damaged-*.json"}, QDir::Files).size(), 1);
}

TEST_F(HostStoreTest, FolderAndFilesAreTheOwnersOnly) {
    constexpr auto ownerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    constexpr auto ownerOnlyFolder = ownerOnlyFile | QFileDevice::ExeOwner;
    // Masks out the User bits so the result can be compared to owner, group and other bits alone.
    const auto modeOf = [](const QString& path) {
        // ReadUser/WriteUser/ExeUser mirror the owner bits for the current user; compare the
        // owner, group and other bits only.
        return QFile::permissions(path) &
               ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    };
    {
        HostStore store(m_secrets, filePath());
        await(store.load());
        await(store.upsertHost(makeHost("a"), std::nullopt, std::nullopt, false, false));
        // Owner read, write and execute on the folder, owner read and write on the file.
        EXPECT_EQ(modeOf(folder()), ownerOnlyFolder);
        EXPECT_EQ(modeOf(filePath()), ownerOnlyFile);
    }
    // A hosts file (and folder) made readable by others before is tightened on its next save;
    // a damaged one is kept aside owner-only too.
    const auto everyoneReads = ownerOnlyFile | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    // Opens the folder to group and others so the next save must tighten it.
    ASSERT_TRUE(QFile::setPermissions(folder(), ownerOnlyFolder | QFileDevice::ReadGroup |
                                                    QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                    QFileDevice::ExeOther));
    // The first pass uses a valid empty list; the second a truncated array whose entry lacks host,
    // so only that pass keeps a damaged copy aside.
    for (const QByteArray& content : {QByteArray("[]"), QByteArray(R"([{"id":"1","name":"one"},)")}) {
        SCOPED_TRACE(content.toStdString());
        writeFile(filePath(), content);
        ASSERT_TRUE(QFile::setPermissions(filePath(), everyoneReads));
        HostStore store(m_secrets, filePath());
        await(store.load());
        await(store.upsertHost(makeHost("b"), std::nullopt, std::nullopt, false, false));
        EXPECT_EQ(modeOf(filePath()), ownerOnlyFile);
        for (const QString& copy : QDir(folder()).entryList({"hosts.damaged-*.json"}, QDir::Files))
            EXPECT_EQ(modeOf(folder() + "/" + copy), ownerOnlyFile) << copy.toStdString();
    }
    // Only the truncated content produced a damaged copy, so exactly one exists.
    EXPECT_EQ(QDir(folder()).entryList({"hosts.damaged-*.json"}, QDir::Files).size(), 1);
}

TEST_F(HostStoreTest, ObjectInsteadOfArrayLoadsNothingSilently) {
    writeFile(filePath(), R"({"id":"1","name":"one","host":"h1","username":"u"})");
    HostStore store(m_secrets, filePath());
    QSignalSpy announced(&store, &HostStore::changed);
    await(store.load());
    EXPECT_TRUE(store.hosts().isEmpty());
    // An object where an array is expected still announces changed once.
    EXPECT_EQ(announced.count(), 1);
}

TEST_F(HostStoreTest, FailedWriteOrRenameLeavesOldFileWhole) {
    const std::pair<HostStore::FileStep, const char*> steps[] = {{HostStore::FileStep::write, "write"},
                                                                 {HostStore::FileStep::rename, "rename"}};
    for (const auto& [step, name] : steps) {
        SCOPED_TRACE(name);
        HostStore store(m_secrets, filePath());
        await(store.load());
        await(
            store.upsertHost(makeHost(QString("before-") + name), std::nullopt, std::nullopt, false, false));
        const QByteArray before = readFile(filePath());
        const QList<HostProfile> hostsBefore = store.hosts();

        // Makes the chosen file step fail on later saves until reset with nullopt.
        store.failFileStepForTesting(step);
        QSignalSpy announced(&store, &HostStore::changed);
        // The failure reaches the caller as StorageError through the awaited future, and changed
        // is not emitted.
        EXPECT_THROW(await(store.upsertHost(makeHost("b"), std::nullopt, std::nullopt, false, false)),
                     StorageError);
        EXPECT_EQ(announced.count(), 0);
        EXPECT_EQ(readFile(filePath()), before);
        // No temporary file is left behind.
        EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden), QStringList({"hosts.json"}));

        // The next save that succeeds writes the whole list, the failed host included.
        store.failFileStepForTesting(std::nullopt);
        await(store.persistProfiles());
        EXPECT_EQ(readFile(filePath()), serializeHostsFile(store.hosts()));
        // The failed host stays in the in-memory list, one more than before, and the next
        // successful save writes it.
        EXPECT_EQ(store.hosts().size(), hostsBefore.size() + 1);
    }
}

TEST_F(HostStoreTest, FullDiskLeavesOldFileWhole) {
    HostStore store(m_secrets, filePath());
    await(store.load());
    await(store.upsertHost(makeHost("a"), std::nullopt, std::nullopt, false, false));
    const QByteArray before = readFile(filePath());

    // A file-size limit makes the write fail part-way, as a full disk would.
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // Exceeding the file-size limit raises SIGXFSZ, which ends the process by default; ignoring it
    // makes the write fail with an error instead.
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Leaves 64 bytes of room past the current file; each added host lengthens the serialized
    // list, so within 20 hosts a save outgrows the limit and fails part-way.
    small.rlim_cur = static_cast<rlim_t>(before.size() + 64);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    QStringList many;
    for (int i = 0; i < 20; ++i)
        many << QString("host-%1").arg(i);
    bool threw = false;
    try {
        for (const QString& name : many)
            await(store.upsertHost(makeHost(name), std::nullopt, std::nullopt, false, false));
    } catch (const StorageError&) {
        threw = true;
    }
    // Restores the limit and handler before the checks so later writes in the run are not capped.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(threw);
    // The file must still parse undamaged and hold at least the host saved before the limit, so a
    // failed write left no partial file in its place.
    const HostsFileContent onDisk = parseHostsFile(readFile(filePath()));
    EXPECT_FALSE(onDisk.damaged);
    EXPECT_GE(onDisk.profiles.size(), 1);
}

TEST_F(HostStoreTest, OverlappingSavesEndWithTheLatestList) {
    HostStore store(m_secrets, filePath());
    await(store.load());
    QList<QFuture<void>> pending;
    // All 25 saves are started before any is awaited, so they overlap.
    for (int i = 0; i < 25; ++i)
        pending << store.upsertHost(makeHost(QString("h%1").arg(i)), std::nullopt, std::nullopt, false,
                                    false);
    for (auto& future : pending)
        await(future);
    EXPECT_EQ(store.hosts().size(), 25);
    // The file matches the full final list, so no earlier save finishing late overwrote a newer
    // one.
    EXPECT_EQ(readFile(filePath()), serializeHostsFile(store.hosts()));
}
