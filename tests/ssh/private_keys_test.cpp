#include "ssh/private_keys.h"
#include "ssh_test_helpers.h"
#include "support/sshd_fixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace corvane::test {
namespace {

QString publicBlobBase64(const QString& pubPath) {
    return readTextFile(pubPath).split(QLatin1Char(' ')).value(1).trimmed();
}

QString expectFailure(const QString& text, const std::optional<QString>& passphrase) {
    try {
        parsePrivateKeys(text, passphrase);
    } catch (const SshError& error) {
        return error.message();
    }
    ADD_FAILURE() << "parsing succeeded";
    return {};
}

// --- OpenSSH key container, for building a file that holds two keys -------------------------

struct Wire {
    QByteArray data;
    qsizetype pos = 0;
    quint32 u32() {
        const auto* p = reinterpret_cast<const uchar*>(data.constData() + pos);
        pos += 4;
        return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
    }
    QByteArray str() {
        const quint32 n = u32();
        QByteArray out = data.mid(pos, n);
        pos += n;
        return out;
    }
};
void putU32(QByteArray& out, quint32 v) {
    out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}
void putStr(QByteArray& out, const QByteArray& s) {
    putU32(out, quint32(s.size()));
    out += s;
}
QByteArray pemBody(const QString& text) {
    QByteArray body;
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (!line.startsWith(QLatin1String("-----")))
            body += line.trimmed().toLatin1();
    return QByteArray::fromBase64(body);
}

// One unencrypted OpenSSH block holding the keys of the given single-key Ed25519 files.
QString combineOpenSshKeys(const QStringList& privateKeyTexts) {
    const QByteArray magic("openssh-key-v1\0", 15);
    QList<QByteArray> publics, records;
    for (const QString& text : privateKeyTexts) {
        Wire w{pemBody(text).mid(15)};
        w.str(); // cipher "none"
        w.str(); // kdf
        w.str(); // kdf options
        w.u32(); // 1 key
        publics << w.str();
        Wire priv{w.str()};
        priv.u32();
        priv.u32();
        const qsizetype start = priv.pos;
        priv.str(); // "ssh-ed25519"
        priv.str(); // public
        priv.str(); // private
        priv.str(); // comment
        records << priv.data.mid(start, priv.pos - start);
    }
    QByteArray section;
    putU32(section, 0x01020304);
    putU32(section, 0x01020304);
    for (const QByteArray& record : records)
        section += record;
    for (char pad = 1; section.size() % 8; ++pad)
        section += pad;
    QByteArray blob = magic;
    putStr(blob, "none");
    putStr(blob, "none");
    putStr(blob, QByteArray());
    putU32(blob, quint32(publics.size()));
    for (const QByteArray& pub : publics)
        putStr(blob, pub);
    putStr(blob, section);
    const QByteArray b64 = blob.toBase64();
    QString out = QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\n");
    for (qsizetype i = 0; i < b64.size(); i += 70)
        out += QString::fromLatin1(b64.mid(i, 70)) + QLatin1Char('\n');
    return out + QStringLiteral("-----END OPENSSH PRIVATE KEY-----\n");
}

struct KeyCase {
    const char* name;
    const char* type;
    bool pem;
    const char* passphrase; // nullptr: none
    const char* expectedType;
};

class PrivateKeyFormats : public ::testing::TestWithParam<KeyCase> {};

TEST_P(PrivateKeyFormats, ParsesTheKeyOfEachFormat) {
    const KeyCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("key"));
    generateKeyPair(path, QString::fromLatin1(c.type),
                    c.passphrase ? QString::fromUtf8(c.passphrase) : QString(), c.pem);
    const QString text = readTextFile(path);
    if (c.pem) {
        ASSERT_TRUE(text.startsWith(QString::fromLatin1(c.type) == QLatin1String("rsa")
                                        ? "-----BEGIN RSA PRIVATE KEY-----"
                                        : "-----BEGIN EC PRIVATE KEY-----"));
    }

    EXPECT_EQ(privateKeyNeedsPassphrase(text), c.passphrase != nullptr);

    std::optional<QString> passphrase;
    if (c.passphrase)
        passphrase = QString::fromUtf8(c.passphrase);
    const std::vector<PrivateKey> keys = parsePrivateKeys(text, passphrase);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].typeName(), QString::fromLatin1(c.expectedType));
    EXPECT_EQ(QString::fromLatin1(keys[0].publicKeyBlob().toBase64()), publicBlobBase64(path + ".pub"));

    if (c.passphrase) {
        const QString wrong = expectFailure(text, QStringLiteral("not the passphrase"));
        EXPECT_EQ(wrong, QStringLiteral("Could not decrypt the private key: wrong passphrase"));
        EXPECT_FALSE(wrong.contains(QString::fromUtf8(c.passphrase)));
        EXPECT_EQ(expectFailure(text, std::nullopt),
                  QStringLiteral("The private key is encrypted and no passphrase is stored for it"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PrivateKeyFormats,
    ::testing::Values(KeyCase{"OpenSshEd25519", "ed25519", false, nullptr, "ssh-ed25519"},
                      KeyCase{"OpenSshRsa", "rsa", false, nullptr, "ssh-rsa"},
                      KeyCase{"OpenSshEcdsa", "ecdsa", false, nullptr, "ecdsa-sha2-nistp256"},
                      KeyCase{"Pkcs1Rsa", "rsa", true, nullptr, "ssh-rsa"},
                      KeyCase{"Sec1Ec", "ecdsa", true, nullptr, "ecdsa-sha2-nistp256"},
                      KeyCase{"EncryptedOpenSshEd25519", "ed25519", false, "s3cret words", "ssh-ed25519"},
                      KeyCase{"EncryptedPkcs1Rsa", "rsa", true, "s3cret words", "ssh-rsa"},
                      KeyCase{"EncryptedSec1Ec", "ecdsa", true, "s3cret words", "ecdsa-sha2-nistp256"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(PrivateKeys, OneOpenSshBlockWithTwoKeysYieldsBothInOrder) {
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("first"));
    const QString second = dir.filePath(QStringLiteral("second"));
    generateKeyPair(first, QStringLiteral("ed25519"));
    generateKeyPair(second, QStringLiteral("ed25519"));
    const QString combined = combineOpenSshKeys({readTextFile(first), readTextFile(second)});

    const std::vector<PrivateKey> keys = parsePrivateKeys(combined, std::nullopt);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(QString::fromLatin1(keys[0].publicKeyBlob().toBase64()), publicBlobBase64(first + ".pub"));
    EXPECT_EQ(QString::fromLatin1(keys[1].publicKeyBlob().toBase64()), publicBlobBase64(second + ".pub"));
}

TEST(PrivateKeys, SeveralBlocksInOneTextYieldEveryKeyInOrder) {
    QTemporaryDir dir;
    const QString ed = dir.filePath(QStringLiteral("ed"));
    const QString rsa = dir.filePath(QStringLiteral("rsa"));
    generateKeyPair(ed, QStringLiteral("ed25519"));
    generateKeyPair(rsa, QStringLiteral("rsa"), {}, true);

    const std::vector<PrivateKey> keys = parsePrivateKeys(readTextFile(rsa) + readTextFile(ed), std::nullopt);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].typeName(), QStringLiteral("ssh-rsa"));
    EXPECT_EQ(keys[1].typeName(), QStringLiteral("ssh-ed25519"));
}

struct Pkcs8Case {
    const char* name;
    const char* type;
    const char* passphrase; // nullptr: none
    const char* expectedType;
};

class Pkcs8Keys : public ::testing::TestWithParam<Pkcs8Case> {};

TEST_P(Pkcs8Keys, ParsesPlainAndEncryptedPkcs8) {
    const Pkcs8Case& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("key"));
    generatePkcs8KeyPair(path, QString::fromLatin1(c.type),
                         c.passphrase ? QString::fromUtf8(c.passphrase) : QString());
    const QString text = readTextFile(path);
    ASSERT_TRUE(text.startsWith(c.passphrase ? "-----BEGIN ENCRYPTED PRIVATE KEY-----"
                                             : "-----BEGIN PRIVATE KEY-----"));
    EXPECT_EQ(privateKeyNeedsPassphrase(text), c.passphrase != nullptr);

    std::optional<QString> passphrase;
    if (c.passphrase)
        passphrase = QString::fromUtf8(c.passphrase);
    const std::vector<PrivateKey> keys = parsePrivateKeys(text, passphrase);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].typeName(), QString::fromLatin1(c.expectedType));
    EXPECT_EQ(QString::fromLatin1(keys[0].publicKeyBlob().toBase64()), publicBlobBase64(path + ".pub"));
    if (c.passphrase) {
        EXPECT_EQ(expectFailure(text, QStringLiteral("not the passphrase")),
                  QStringLiteral("Could not decrypt the private key: wrong passphrase"));
        EXPECT_EQ(expectFailure(text, std::nullopt),
                  QStringLiteral("The private key is encrypted and no passphrase is stored for it"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Pkcs8Keys,
    ::testing::Values(Pkcs8Case{"Rsa", "rsa", nullptr, "ssh-rsa"},
                      Pkcs8Case{"Ecdsa", "ecdsa", nullptr, "ecdsa-sha2-nistp256"},
                      Pkcs8Case{"Ed25519", "ed25519", nullptr, "ssh-ed25519"},
                      Pkcs8Case{"EncryptedRsa", "rsa", "s3cret words", "ssh-rsa"},
                      Pkcs8Case{"EncryptedEcdsa", "ecdsa", "s3cret words", "ecdsa-sha2-nistp256"},
                      Pkcs8Case{"EncryptedEd25519", "ed25519", "s3cret words", "ssh-ed25519"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(PrivateKeys, OtherLabelsAreUnsupported) {
    const struct {
        QString text;
        QString error;
    } cases[] = {
        {QStringLiteral("-----BEGIN DSA PRIVATE KEY-----\nAAAA\n-----END DSA PRIVATE KEY-----\n"),
         QStringLiteral("Unsupported key type: DSA PRIVATE KEY")},
        {QStringLiteral("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"),
         QStringLiteral("Unsupported key type: CERTIFICATE")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expectFailure(c.text, std::nullopt), c.error);
}

TEST(PrivateKeys, TextWithoutKeyOrDamagedKeyFails) {
    EXPECT_EQ(expectFailure(QStringLiteral("just some text"), std::nullopt),
              QStringLiteral("No private key found"));
    // Unreadable text asks for no passphrase: parsing it says what is wrong.
    EXPECT_FALSE(privateKeyNeedsPassphrase(QStringLiteral("just some text")));
    EXPECT_FALSE(privateKeyNeedsPassphrase(
        QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n")));
    EXPECT_EQ(
        expectFailure(
            QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n"),
            std::nullopt),
        QStringLiteral("Malformed OpenSSH private key"));
    EXPECT_EQ(expectFailure(
                  QStringLiteral("-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n"),
                  std::nullopt),
              QStringLiteral("Could not read the private key"));
}

TEST(PrivateKeys, AsyncFormDeliversKeysAndErrors) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("key"));
    generateKeyPair(path, QStringLiteral("ed25519"), QStringLiteral("pw"));
    EXPECT_EQ(await(parsePrivateKeysAsync(readTextFile(path), QStringLiteral("pw"))).size(), 1u);
    try {
        await(parsePrivateKeysAsync(QStringLiteral("-----BEGIN X-----\n-----END X-----"), std::nullopt));
        ADD_FAILURE() << "no error";
    } catch (const SshError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Unsupported key type: X"));
    }
}

} // namespace
} // namespace corvane::test
