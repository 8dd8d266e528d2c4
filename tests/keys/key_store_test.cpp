// The key store against real files, the real secure store, ssh-keygen as the reader of
// what it writes, and a real sshd that the keys log in to.
#include "keys/key_store.h"
#include "keys_sshd_test.h"
#include "platform/app_paths.h"
#include "session/session_controller.h"
#include "ssh/private_keys.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

using namespace corvane;
using corvane::test::await;

namespace {

constexpr int kWaitMs = test::kSessionWaitMs;

QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The "type base64" part of a public key line.
QString keyPart(const QString& line) {
    return line.trimmed().split(' ').mid(0, 2).join(' ');
}

template <typename T> QString failureOf(QFuture<T> future, bool* needsPassphrase = nullptr) {
    EXPECT_TRUE(test::waitFor(future, kWaitMs));
    try {
        future.waitForFinished(); // rethrows the failure
    } catch (const KeyError& error) {
        if (needsPassphrase)
            *needsPassphrase = error.needsPassphrase();
        return error.message();
    }
    ADD_FAILURE() << "the operation succeeded";
    return {};
}

class KeyStoreTest : public test::SessionSshdTest {
protected:
    void SetUp() override {
        QDir(corvaneKeysDir()).removeRecursively();
        QDir(userSsh()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(userSsh()));
        SessionSshdTest::SetUp();
        await(keys.load());
    }

    static QString userSsh() { return home.path() + "/.ssh"; }

    // Logs in to the test server with the key file `path` (its passphrase from the secure
    // store, never asked) and runs a command there.
    void expectLogin(const QString& path) {
        const test::ConnectAttempt attempt = test::connectOnce(
            keyHost([&](HostProfileFields& f) { f.privateKeyPath = path; }), store, scratch);
        EXPECT_EQ(attempt.state, "connected") << attempt.output.toStdString() << sshd.log().toStdString();
        EXPECT_EQ(attempt.passphraseQuestions, 0);
    }

    KeyStore keys{secrets, corvaneKeysDir(), userSsh()};
};

struct GenerateCase {
    const char* name;
    KeyAlgorithm algorithm;
    const char* sshName;
    const char* keyType;
    int bits;
};

class GeneratedKeys : public KeyStoreTest, public ::testing::WithParamInterface<GenerateCase> {};

TEST_P(GeneratedKeys, AreOpenSshFilesThatSshKeygenReadsAndLogIn) {
    const GenerateCase& c = GetParam();
    const KeyEntry entry =
        await(keys.generate(c.algorithm, "Work laptop", "me@laptop", std::nullopt), kWaitMs);
    EXPECT_EQ(entry.label, "Work laptop");
    EXPECT_EQ(entry.comment, "me@laptop");
    EXPECT_EQ(entry.algorithm, c.sshName);
    EXPECT_EQ(entry.keyType, c.keyType);
    EXPECT_EQ(entry.bits, c.bits);
    EXPECT_FALSE(entry.encrypted);
    EXPECT_EQ(entry.privateKeyPath, QDir(corvaneKeysDir()).filePath(entry.id));
    ASSERT_EQ(keys.keys().size(), 1);

    const QByteArray text = readBytes(entry.privateKeyPath);
    EXPECT_TRUE(text.startsWith("-----BEGIN OPENSSH PRIVATE KEY-----\n")) << text.left(40).toStdString();
    EXPECT_EQ(QFileInfo(entry.privateKeyPath).permissions() & 0x7077,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(QFile::permissions(corvaneKeysDir()) & 0x7077,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // OpenSSH's own tool reads the private file and finds the same public key and fingerprint.
    EXPECT_EQ(keyPart(test::runSshKeygen({"-y", "-f", entry.privateKeyPath})), keyPart(entry.publicKeyLine));
    EXPECT_EQ(entry.publicKeyLine, keyPart(entry.publicKeyLine) + " me@laptop");
    EXPECT_EQ(test::keyFingerprint(entry.privateKeyPath + ".pub"), entry.fingerprint);
    EXPECT_TRUE(entry.fingerprint.startsWith("SHA256:") && !entry.fingerprint.endsWith('='));

    sshd.authorize(entry.publicKeyLine);
    expectLogin(entry.privateKeyPath);
}

INSTANTIATE_TEST_SUITE_P(
    Types, GeneratedKeys,
    ::testing::Values(GenerateCase{"Ed25519", KeyAlgorithm::ed25519, "ssh-ed25519", "ED25519", 256},
                      GenerateCase{"Ecdsa256", KeyAlgorithm::ecdsa256, "ecdsa-sha2-nistp256", "ECDSA", 256},
                      GenerateCase{"Ecdsa384", KeyAlgorithm::ecdsa384, "ecdsa-sha2-nistp384", "ECDSA", 384},
                      GenerateCase{"Ecdsa521", KeyAlgorithm::ecdsa521, "ecdsa-sha2-nistp521", "ECDSA", 521},
                      GenerateCase{"Rsa3072", KeyAlgorithm::rsa3072, "ssh-rsa", "RSA", 3072},
                      GenerateCase{"Rsa4096", KeyAlgorithm::rsa4096, "ssh-rsa", "RSA", 4096}),
    [](const auto& param) { return std::string(param.param.name); });

class EncryptedGeneratedKeys : public KeyStoreTest, public ::testing::WithParamInterface<GenerateCase> {};

TEST_P(EncryptedGeneratedKeys, KeepThePassphraseInTheSecureStoreAndLogInWithIt) {
    const QString passphrase = "correct horse battery";
    const KeyEntry entry =
        await(keys.generate(GetParam().algorithm, "Locked", "locked@laptop", passphrase), kWaitMs);
    EXPECT_TRUE(entry.encrypted);
    EXPECT_EQ(await(secrets.read(HostStore::managedKeyPassphraseKey(entry.id))),
              std::optional<QString>(passphrase));

    const QByteArray text = readBytes(entry.privateKeyPath);
    EXPECT_TRUE(privateKeyNeedsPassphrase(QString::fromUtf8(text)));
    EXPECT_EQ(keyPart(test::runSshKeygen({"-y", "-P", passphrase, "-f", entry.privateKeyPath})),
              keyPart(entry.publicKeyLine));
    EXPECT_THROW(test::runSshKeygen({"-y", "-P", "wrong", "-f", entry.privateKeyPath}), std::runtime_error);
    // The passphrase is in no file of the keys folder.
    QDirIterator files(corvaneKeysDir(), QDir::Files);
    while (files.hasNext())
        EXPECT_FALSE(readBytes(files.next()).contains(passphrase.toUtf8())) << files.filePath().toStdString();

    sshd.authorize(entry.publicKeyLine);
    expectLogin(entry.privateKeyPath);
}

INSTANTIATE_TEST_SUITE_P(
    Types, EncryptedGeneratedKeys,
    ::testing::Values(GenerateCase{"Ed25519", KeyAlgorithm::ed25519, "ssh-ed25519", "ED25519", 256},
                      GenerateCase{"Ecdsa384", KeyAlgorithm::ecdsa384, "ecdsa-sha2-nistp384", "ECDSA", 384},
                      GenerateCase{"Rsa3072", KeyAlgorithm::rsa3072, "ssh-rsa", "RSA", 3072}),
    [](const auto& param) { return std::string(param.param.name); });

struct ImportCase {
    const char* name;
    const char* format; // "openssh", "pem" (PKCS #1 / SEC 1), "pkcs8"
    const char* type;
    const char* passphrase;
    bool logIn;
};

class ImportedKeys : public KeyStoreTest, public ::testing::WithParamInterface<ImportCase> {};

TEST_P(ImportedKeys, AreCopiedInOpenSshFormatWithTheirFingerprint) {
    const ImportCase& c = GetParam();
    const QString source = scratch.filePath("to_import");
    const QString passphrase = c.passphrase ? QString::fromUtf8(c.passphrase) : QString();
    if (QByteArray(c.format) == "pkcs8")
        test::generatePkcs8KeyPair(source, c.type, passphrase);
    else
        test::generateKeyPair(source, c.type, passphrase, QByteArray(c.format) == "pem");

    if (c.passphrase) {
        bool needsPassphrase = false;
        EXPECT_TRUE(KeyStore::fileNeedsPassphrase(source));
        failureOf(keys.importFile(source, "Imported", std::nullopt), &needsPassphrase);
        EXPECT_TRUE(needsPassphrase);
        needsPassphrase = false;
        EXPECT_EQ(failureOf(keys.importFile(source, "Imported", QString("not it")), &needsPassphrase),
                  "Wrong passphrase for to_import");
        EXPECT_TRUE(needsPassphrase);
        EXPECT_TRUE(keys.keys().isEmpty());
    }
    const std::optional<QString> given = c.passphrase ? std::optional<QString>(passphrase) : std::nullopt;
    const KeyEntry entry = await(keys.importFile(source, "Imported", given), kWaitMs);
    EXPECT_EQ(entry.label, "Imported");
    EXPECT_EQ(entry.comment, "corvane-test"); // from the public key beside it
    EXPECT_EQ(entry.fingerprint, test::keyFingerprint(source + ".pub"));
    EXPECT_EQ(entry.encrypted, c.passphrase != nullptr);
    EXPECT_TRUE(readBytes(entry.privateKeyPath).startsWith("-----BEGIN OPENSSH PRIVATE KEY-----"));
    EXPECT_EQ(await(secrets.read(HostStore::managedKeyPassphraseKey(entry.id))),
              c.passphrase ? std::optional<QString>(passphrase) : std::nullopt);
    if (c.logIn) {
        sshd.authorizeKeyFile(source + ".pub");
        expectLogin(entry.privateKeyPath);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ImportedKeys,
    ::testing::Values(ImportCase{"OpenSshEd25519", "openssh", "ed25519", nullptr, false},
                      ImportCase{"EncryptedOpenSshRsa", "openssh", "rsa", "pass phrase", false},
                      ImportCase{"Pkcs1Rsa", "pem", "rsa", nullptr, false},
                      ImportCase{"EncryptedSec1Ec", "pem", "ecdsa", "pass phrase", false},
                      ImportCase{"Pkcs8Rsa", "pkcs8", "rsa", nullptr, true},
                      ImportCase{"Pkcs8Ed25519", "pkcs8", "ed25519", nullptr, false},
                      ImportCase{"EncryptedPkcs8Ecdsa", "pkcs8", "ecdsa", "pass phrase", true}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(KeyStoreTest, AFileThatIsNoPrivateKeyGetsAClearError) {
    const QString plain = scratch.filePath("notes.txt");
    const QString publicOnly = scratch.filePath("id.pub");
    test::generateKeyPair(scratch.filePath("id"), "ed25519");
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("shopping list\n");
    file.close();
    EXPECT_TRUE(
        failureOf(keys.importFile(plain, {}, std::nullopt)).startsWith("notes.txt is not a private key"));
    EXPECT_TRUE(
        failureOf(keys.importFile(publicOnly, {}, std::nullopt)).startsWith("id.pub is not a private key"));
    EXPECT_TRUE(
        failureOf(keys.importFile(scratch.filePath("missing"), {}, std::nullopt)).startsWith("Cannot open"));
    EXPECT_TRUE(keys.keys().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QDir(corvaneKeysDir()).filePath("index.json")));
}

TEST_F(KeyStoreTest, RenameRemoveAndReloadKeepTheIndexAndLeaveTheUsersKeysAlone) {
    test::generateKeyPair(userSsh() + "/id_ed25519", "ed25519");
    const KeyEntry first =
        await(keys.generate(KeyAlgorithm::ed25519, "First", "", QString("secret one")), kWaitMs);
    const KeyEntry second =
        await(keys.generate(KeyAlgorithm::ecdsa256, "Second", "c2", std::nullopt), kWaitMs);
    await(keys.rename(second.id, "Renamed"));
    await(keys.load());
    ASSERT_EQ(keys.keys().size(), 3);
    EXPECT_EQ(keys.keys()[0].label, "First");
    EXPECT_EQ(keys.keys()[0].fingerprint, first.fingerprint);
    EXPECT_TRUE(keys.keys()[0].encrypted);
    EXPECT_EQ(keys.keys()[1].label, "Renamed");
    const KeyEntry user = keys.keys()[2];
    EXPECT_TRUE(user.inUserSshFolder);
    EXPECT_EQ(user.label, "id_ed25519");
    EXPECT_EQ(user.fingerprint, test::keyFingerprint(userSsh() + "/id_ed25519.pub"));
    EXPECT_EQ(QFileInfo(QDir(corvaneKeysDir()).filePath("index.json")).permissions() & 0x7077,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // Keys of ~/.ssh are never renamed or removed.
    failureOf(keys.rename(user.id, "mine"));
    failureOf(keys.remove(user.id));
    EXPECT_TRUE(QFileInfo::exists(user.privateKeyPath));

    const QString exported = scratch.filePath("exported.pub");
    await(keys.exportPublicKey(first.id, exported));
    EXPECT_EQ(QString::fromUtf8(readBytes(exported)), first.publicKeyLine + "\n");

    await(keys.remove(first.id));
    EXPECT_FALSE(QFileInfo::exists(first.privateKeyPath));
    EXPECT_FALSE(QFileInfo::exists(first.privateKeyPath + ".pub"));
    EXPECT_EQ(await(secrets.read(HostStore::managedKeyPassphraseKey(first.id))), std::nullopt);
    await(keys.load());
    ASSERT_EQ(keys.keys().size(), 2);
    EXPECT_EQ(keys.keys()[0].id, second.id);
}

} // namespace
