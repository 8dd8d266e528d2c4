#include "ssh/private_keys.h"

#include "ssh/bcrypt_pbkdf.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <libssh/libssh.h>

#include <cstring>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

namespace corvane {

namespace {

const QString kOpenSshLabel = QStringLiteral("OPENSSH PRIVATE KEY");
const QString kRsaLabel = QStringLiteral("RSA PRIVATE KEY");
const QString kEcLabel = QStringLiteral("EC PRIVATE KEY");
const QString kPkcs8Label = QStringLiteral("PRIVATE KEY");
const QString kEncryptedPkcs8Label = QStringLiteral("ENCRYPTED PRIVATE KEY");
constexpr char kOpenSshMagic[] = "openssh-key-v1"; // followed by a NUL byte in the blob

struct PemBlock {
    QString label;
    QString text;                 // the whole block, BEGIN and END lines included
    QByteArray body;              // base64 body (headers removed), whitespace stripped
    bool encryptedHeader = false; // "Proc-Type: 4,ENCRYPTED"

    // Whether reading the block needs a passphrase (PEM blocks other than OpenSSH's).
    bool encrypted() const { return encryptedHeader || label == kEncryptedPkcs8Label; }
    bool isPem() const {
        return label == kRsaLabel || label == kEcLabel || label == kPkcs8Label ||
               label == kEncryptedPkcs8Label;
    }
};

std::vector<PemBlock> findPemBlocks(const QString& text) {
    static const QRegularExpression begin(QStringLiteral("-----BEGIN ([^-\\r\\n]+)-----"));
    std::vector<PemBlock> blocks;
    qsizetype from = 0;
    while (true) {
        const auto match = begin.match(text, from);
        if (!match.hasMatch())
            break;
        PemBlock block;
        block.label = match.captured(1).trimmed();
        const QString endLine = QStringLiteral("-----END %1-----").arg(block.label);
        const qsizetype endAt = text.indexOf(endLine, match.capturedEnd());
        if (endAt < 0)
            throw SshError(QStringLiteral("Malformed private key: missing \"%1\"").arg(endLine));
        block.text = text.mid(match.capturedStart(), endAt + endLine.size() - match.capturedStart());
        const QString inner = text.mid(match.capturedEnd(), endAt - match.capturedEnd());
        QByteArray body;
        for (const QString& rawLine : inner.split(QLatin1Char('\n'))) {
            const QString line = rawLine.trimmed();
            if (line.isEmpty())
                continue;
            if (line.contains(QLatin1Char(':'))) { // RFC 1421 header (Proc-Type, DEK-Info)
                if (line.startsWith(QLatin1String("Proc-Type:")) && line.contains(QLatin1String("ENCRYPTED")))
                    block.encryptedHeader = true;
                continue;
            }
            body += line.toLatin1();
        }
        block.body = body;
        blocks.push_back(std::move(block));
        from = endAt + endLine.size();
    }
    return blocks;
}

// Reader of the SSH wire encoding used inside OpenSSH key files.
class WireReader {
public:
    explicit WireReader(QByteArray data) : m_data(std::move(data)) {}
    quint32 u32() {
        need(4);
        const auto* p = reinterpret_cast<const uchar*>(m_data.constData() + m_pos);
        m_pos += 4;
        return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
    }
    QByteArray string() {
        const quint32 len = u32();
        need(len);
        QByteArray out = m_data.mid(m_pos, len);
        m_pos += len;
        return out;
    }
    QByteArray raw(qsizetype len) {
        need(len);
        QByteArray out = m_data.mid(m_pos, len);
        m_pos += len;
        return out;
    }
    qsizetype pos() const { return m_pos; }
    qsizetype remaining() const { return m_data.size() - m_pos; }
    const QByteArray& data() const { return m_data; }

private:
    void need(qsizetype n) const {
        if (n < 0 || m_pos + n > m_data.size())
            throw SshError(QStringLiteral("Malformed OpenSSH private key"));
    }
    QByteArray m_data;
    qsizetype m_pos = 0;
};

void putU32(QByteArray& out, quint32 v) {
    out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}
void putString(QByteArray& out, const QByteArray& s) {
    putU32(out, quint32(s.size()));
    out.append(s);
}

// Number of length-prefixed fields after the key type in a private-key record.
int privateFieldCount(const QByteArray& keyType) {
    if (keyType == "ssh-ed25519")
        return 2; // public, private
    if (keyType == "ssh-rsa")
        return 6; // n, e, d, iqmp, p, q
    if (keyType.startsWith("ecdsa-sha2-"))
        return 3; // curve, Q, d
    if (keyType == "ssh-dss")
        return 5; // p, q, g, y, x
    throw SshError(
        QStringLiteral("Unsupported key algorithm in OpenSSH key: %1").arg(QString::fromLatin1(keyType)));
}

QString armor(const QByteArray& blob) {
    const QByteArray b64 = blob.toBase64();
    QString text = QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\n");
    for (qsizetype i = 0; i < b64.size(); i += 70)
        text += QString::fromLatin1(b64.mid(i, 70)) + QLatin1Char('\n');
    text += QStringLiteral("-----END OPENSSH PRIVATE KEY-----\n");
    return text;
}

struct OpenSshInfo {
    bool encrypted = false;
    std::vector<QString> singleKeyTexts; // filled only when the block holds several keys
    quint32 keyCount = 0;
};

// Reads the header of an OpenSSH block; an unencrypted block with several keys is split
// into one single-key block per key (the form libssh reads).
OpenSshInfo inspectOpenSsh(const PemBlock& block) {
    const QByteArray blob = QByteArray::fromBase64(block.body);
    const qsizetype magicLen = qsizetype(std::strlen(kOpenSshMagic)) + 1;
    if (blob.size() < magicLen || std::memcmp(blob.constData(), kOpenSshMagic, size_t(magicLen)) != 0)
        throw SshError(QStringLiteral("Malformed OpenSSH private key"));
    WireReader reader(blob.mid(magicLen));
    OpenSshInfo info;
    const QByteArray cipher = reader.string();
    reader.string(); // kdf name
    reader.string(); // kdf options
    info.keyCount = reader.u32();
    info.encrypted = cipher != "none";
    if (info.keyCount == 0)
        throw SshError(QStringLiteral("Malformed OpenSSH private key"));
    if (info.keyCount == 1)
        return info;
    if (info.encrypted)
        throw SshError(QStringLiteral("Encrypted OpenSSH key files holding several keys are not supported"));
    if (info.keyCount > 64)
        throw SshError(QStringLiteral("Malformed OpenSSH private key"));

    std::vector<QByteArray> publicKeys;
    for (quint32 i = 0; i < info.keyCount; ++i)
        publicKeys.push_back(reader.string());
    WireReader priv(reader.string());
    const quint32 check1 = priv.u32();
    const quint32 check2 = priv.u32();
    if (check1 != check2)
        throw SshError(QStringLiteral("Malformed OpenSSH private key"));
    for (quint32 i = 0; i < info.keyCount; ++i) {
        const qsizetype start = priv.pos();
        const QByteArray keyType = priv.string();
        const int fields = privateFieldCount(keyType);
        for (int f = 0; f < fields; ++f)
            priv.string();
        priv.string(); // comment
        const QByteArray record = priv.data().mid(start, priv.pos() - start);

        QByteArray section;
        putU32(section, check1);
        putU32(section, check2);
        section += record;
        for (char pad = 1; section.size() % 8 != 0; ++pad)
            section.append(pad);

        QByteArray single(kOpenSshMagic, magicLen);
        putString(single, "none");
        putString(single, "none");
        putString(single, QByteArray());
        putU32(single, 1);
        putString(single, publicKeys[i]);
        putString(single, section);
        info.singleKeyTexts.push_back(armor(single));
    }
    return info;
}

int passphraseCallback(const char*, char* buf, size_t len, int, int, void* userdata) {
    const auto* passphrase = static_cast<const std::optional<QByteArray>*>(userdata);
    if (!passphrase->has_value() || len == 0 || size_t((*passphrase)->size()) >= len)
        return -1;
    std::memcpy(buf, (*passphrase)->constData(), size_t((*passphrase)->size()));
    buf[(*passphrase)->size()] = '\0';
    return 0;
}

PrivateKey importOne(const QString& text, const std::optional<QByteArray>& passphrase, bool encrypted) {
    const QByteArray utf8 = text.toUtf8();
    ssh_key key = nullptr;
    // The callback keeps libssh (and OpenSSL under it) from ever prompting on a terminal.
    const int rc = ssh_pki_import_privkey_base64(utf8.constData(), nullptr, passphraseCallback,
                                                 const_cast<std::optional<QByteArray>*>(&passphrase), &key);
    if (rc != SSH_OK || key == nullptr) {
        if (encrypted && !passphrase.has_value())
            throw SshError(QStringLiteral("The private key is encrypted and no passphrase is stored for it"));
        if (encrypted)
            throw SshError(QStringLiteral("Could not decrypt the private key: wrong passphrase"));
        throw SshError(QStringLiteral("Could not read the private key"));
    }
    return PrivateKey(key);
}

// The private record (key type and fields, no comment) of a single-key OpenSSH block, which
// libssh has read with `passphrase` already. Empty for a cipher this does not decrypt.
QByteArray decryptedOpenSshRecord(const PemBlock& block, const std::optional<QByteArray>& passphrase) {
    const QByteArray blob = QByteArray::fromBase64(block.body);
    WireReader reader(blob.mid(qsizetype(std::strlen(kOpenSshMagic)) + 1));
    const QByteArray cipherName = reader.string();
    const QByteArray kdfName = reader.string();
    WireReader kdfOptions(reader.string());
    reader.u32();
    reader.string(); // public key
    QByteArray section = reader.string();
    if (cipherName != "none") {
        const EVP_CIPHER* cipher = cipherName == "aes256-ctr"   ? EVP_aes_256_ctr()
                                   : cipherName == "aes192-ctr" ? EVP_aes_192_ctr()
                                   : cipherName == "aes128-ctr" ? EVP_aes_128_ctr()
                                   : cipherName == "aes256-cbc" ? EVP_aes_256_cbc()
                                   : cipherName == "aes192-cbc" ? EVP_aes_192_cbc()
                                   : cipherName == "aes128-cbc" ? EVP_aes_128_cbc()
                                                                : nullptr;
        if (cipher == nullptr || kdfName != "bcrypt" || !passphrase)
            return {};
        const QByteArray salt = kdfOptions.string();
        const quint32 rounds = kdfOptions.u32();
        const int keyLength = EVP_CIPHER_get_key_length(cipher);
        const int ivLength = EVP_CIPHER_get_iv_length(cipher);
        QByteArray keyAndIv = bcryptPbkdf(*passphrase, salt, rounds, keyLength + ivLength);
        std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                                &EVP_CIPHER_CTX_free);
        QByteArray plain(section.size(), '\0');
        int written = 0;
        const bool ok =
            context &&
            EVP_DecryptInit_ex(
                context.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(keyAndIv.constData()),
                reinterpret_cast<const unsigned char*>(keyAndIv.constData() + keyLength)) == 1 &&
            EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
            EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &written,
                              reinterpret_cast<const unsigned char*>(section.constData()),
                              int(section.size())) == 1 &&
            written == section.size();
        keyAndIv.fill('\0');
        if (!ok)
            return {};
        section = plain;
        plain.fill('\0');
    }
    WireReader priv(section);
    if (priv.u32() != priv.u32())
        return {};
    const qsizetype start = priv.pos();
    const int fields = privateFieldCount(priv.string());
    for (int field = 0; field < fields; ++field)
        priv.string();
    const QByteArray record = priv.data().mid(start, priv.pos() - start);
    section.fill('\0');
    return record;
}

// A libssh key in the PEM text libssh writes without a passphrase: OpenSSH's format for
// Ed25519, PKCS #8 for the others.
QByteArray unencryptedPem(const PrivateKey& key) {
    char* text = nullptr;
    if (ssh_pki_export_privkey_base64(key.handle(), nullptr, nullptr, nullptr, &text) != SSH_OK ||
        text == nullptr)
        throw SshError(QStringLiteral("Could not export the private key"));
    QByteArray pem(text);
    std::memset(text, 0, std::strlen(text));
    ssh_string_free_char(text);
    return pem;
}

// mpint: big-endian two's complement, a leading zero byte when the top bit is set.
void putMpint(QByteArray& out, const BIGNUM* number) {
    QByteArray bytes(BN_num_bytes(number), '\0');
    BN_bn2bin(number, reinterpret_cast<unsigned char*>(bytes.data()));
    if (!bytes.isEmpty() && (uchar(bytes[0]) & 0x80) != 0)
        bytes.prepend('\0');
    putString(out, bytes);
    bytes.fill('\0');
}

// The key type and private fields of an OpenSSH private-key record (without the comment).
QByteArray openSshPrivateRecord(const PrivateKey& key) {
    if (!key.openSshRecord().isEmpty())
        return key.openSshRecord();
    QByteArray pem = unencryptedPem(key);
    const QByteArray type = key.typeName().toLatin1();
    QByteArray record;
    if (type == "ssh-ed25519") {
        const std::vector<PemBlock> blocks = findPemBlocks(QString::fromLatin1(pem));
        pem.fill('\0');
        if (blocks.size() != 1 || blocks.front().label != kOpenSshLabel)
            throw SshError(QStringLiteral("Could not export the private key"));
        const QByteArray blob = QByteArray::fromBase64(blocks.front().body);
        WireReader reader(blob.mid(qsizetype(std::strlen(kOpenSshMagic)) + 1));
        for (int field = 0; field < 3; ++field) // cipher, kdf, kdf options
            reader.string();
        reader.u32();
        reader.string(); // public key
        WireReader priv(reader.string());
        priv.u32();
        priv.u32();
        putString(record, priv.string()); // "ssh-ed25519"
        putString(record, priv.string()); // public part
        putString(record, priv.string()); // private part
        return record;
    }

    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())),
                                                  &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    pem.fill('\0');
    if (!pkey)
        throw SshError(QStringLiteral("Could not export the private key"));
    auto number = [&](const char* name) {
        BIGNUM* value = nullptr;
        if (EVP_PKEY_get_bn_param(pkey.get(), name, &value) != 1 || value == nullptr)
            throw SshError(QStringLiteral("Could not export the private key"));
        return std::unique_ptr<BIGNUM, decltype(&BN_clear_free)>(value, &BN_clear_free);
    };
    putString(record, type);
    if (type == "ssh-rsa") {
        for (const char* name :
             {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_D,
              OSSL_PKEY_PARAM_RSA_COEFFICIENT1, OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2})
            putMpint(record, number(name).get());
    } else if (type.startsWith("ecdsa-sha2-")) {
        putString(record, type.mid(qsizetype(std::strlen("ecdsa-sha2-"))));
        QByteArray point(256, '\0');
        size_t length = 0;
        if (EVP_PKEY_get_octet_string_param(pkey.get(), OSSL_PKEY_PARAM_PUB_KEY,
                                            reinterpret_cast<unsigned char*>(point.data()),
                                            size_t(point.size()), &length) != 1)
            throw SshError(QStringLiteral("Could not export the private key"));
        putString(record, point.left(qsizetype(length)));
        putMpint(record, number(OSSL_PKEY_PARAM_PRIV_KEY).get());
    } else {
        throw SshError(QStringLiteral("Keys of type %1 cannot be saved").arg(QString::fromLatin1(type)));
    }
    return record;
}

// An OpenSSH key file holding one key: its public blob and its private record (key type and
// private fields), encrypted when a non-empty passphrase is given.
QString openSshContainer(const QByteArray& publicBlob, QByteArray record, const QString& comment,
                         const std::optional<QString>& passphrase) {
    const bool encrypt = passphrase.has_value() && !passphrase->isEmpty();
    QByteArray check(4, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(check.data()), int(check.size())) != 1)
        throw SshError(QStringLiteral("Could not export the private key"));
    QByteArray section = check + check;
    section += record;
    record.fill('\0');
    putString(section, comment.toUtf8());
    const int blockSize = encrypt ? 16 : 8;
    for (char pad = 1; section.size() % blockSize != 0; ++pad)
        section.append(pad);

    QByteArray kdfOptions;
    if (encrypt) {
        constexpr unsigned kRounds = 16;
        QByteArray salt(16, '\0');
        if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), int(salt.size())) != 1)
            throw SshError(QStringLiteral("Could not export the private key"));
        putString(kdfOptions, salt);
        putU32(kdfOptions, kRounds);
        QByteArray password = passphrase->toUtf8();
        QByteArray keyAndIv = bcryptPbkdf(password, salt, kRounds, 32 + 16);
        password.fill('\0');
        std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> cipher(EVP_CIPHER_CTX_new(),
                                                                               &EVP_CIPHER_CTX_free);
        QByteArray encrypted(section.size(), '\0');
        int written = 0;
        const bool ok =
            cipher &&
            EVP_EncryptInit_ex(cipher.get(), EVP_aes_256_ctr(), nullptr,
                               reinterpret_cast<const unsigned char*>(keyAndIv.constData()),
                               reinterpret_cast<const unsigned char*>(keyAndIv.constData() + 32)) == 1 &&
            EVP_EncryptUpdate(cipher.get(), reinterpret_cast<unsigned char*>(encrypted.data()), &written,
                              reinterpret_cast<const unsigned char*>(section.constData()),
                              int(section.size())) == 1 &&
            written == section.size();
        keyAndIv.fill('\0');
        section.fill('\0');
        if (!ok)
            throw SshError(QStringLiteral("Could not encrypt the private key"));
        section = encrypted;
    }

    QByteArray blob(kOpenSshMagic, qsizetype(std::strlen(kOpenSshMagic)) + 1);
    putString(blob, encrypt ? "aes256-ctr" : "none");
    putString(blob, encrypt ? "bcrypt" : "none");
    putString(blob, kdfOptions);
    putU32(blob, 1);
    putString(blob, publicBlob);
    putString(blob, section);
    section.fill('\0');
    const QString text = armor(blob);
    blob.fill('\0');
    return text;
}

int opensslPassphrase(char* buf, int size, int, void* userdata) {
    const auto* passphrase = static_cast<const std::optional<QByteArray>*>(userdata);
    if (!passphrase->has_value() || (*passphrase)->size() >= size)
        return -1;
    std::memcpy(buf, (*passphrase)->constData(), size_t((*passphrase)->size()));
    return int((*passphrase)->size());
}

// libssh reads PKCS #8 Ed25519 keys into a form it cannot use; such a key is rewritten as an
// unencrypted OpenSSH key in memory. nullopt for a key of another type.
std::optional<QString> pkcs8Ed25519AsOpenSsh(const PemBlock& block,
                                             const std::optional<QByteArray>& passphrase) {
    const QByteArray pem = block.text.toUtf8();
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())),
                                                  &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, opensslPassphrase,
                                const_cast<std::optional<QByteArray>*>(&passphrase)),
        &EVP_PKEY_free);
    if (!pkey || EVP_PKEY_get_base_id(pkey.get()) != EVP_PKEY_ED25519)
        return std::nullopt; // libssh reads it, or says why it cannot
    QByteArray seed(32, '\0'), pub(32, '\0');
    size_t seedLength = size_t(seed.size()), pubLength = size_t(pub.size());
    if (EVP_PKEY_get_raw_private_key(pkey.get(), reinterpret_cast<unsigned char*>(seed.data()),
                                     &seedLength) != 1 ||
        EVP_PKEY_get_raw_public_key(pkey.get(), reinterpret_cast<unsigned char*>(pub.data()), &pubLength) !=
            1 ||
        seedLength != 32 || pubLength != 32)
        throw SshError(QStringLiteral("Could not read the private key"));
    QByteArray publicBlob;
    putString(publicBlob, "ssh-ed25519");
    putString(publicBlob, pub);
    QByteArray record = publicBlob;
    QByteArray secret = seed + pub;
    putString(record, secret);
    secret.fill('\0');
    seed.fill('\0');
    return openSshContainer(publicBlob, record, {}, std::nullopt);
}

} // namespace

PrivateKey::PrivateKey(ssh_key_struct* key) : m_key(key, [](ssh_key_struct* k) { ssh_key_free(k); }) {}

QString PrivateKey::typeName() const {
    if (!m_key)
        return {};
    return QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(m_key.get())));
}

QByteArray PrivateKey::publicKeyBlob() const {
    if (!m_key)
        return {};
    char* b64 = nullptr;
    if (ssh_pki_export_pubkey_base64(m_key.get(), &b64) != SSH_OK || b64 == nullptr)
        return {};
    QByteArray blob = QByteArray::fromBase64(QByteArray(b64));
    ssh_string_free_char(b64);
    return blob;
}

QString PrivateKey::authorizedKeyLine() const {
    // The blob starts with the algorithm name ("ssh-rsa" also for keys used with SHA-2).
    WireReader reader(publicKeyBlob());
    const QByteArray type = reader.string();
    return QString::fromLatin1(type) + QLatin1Char(' ') + QString::fromLatin1(publicKeyBlob().toBase64());
}

std::vector<PrivateKey> parsePrivateKeys(const QString& pemText, const std::optional<QString>& passphrase) {
    const std::vector<PemBlock> blocks = findPemBlocks(pemText);
    if (blocks.empty())
        throw SshError(QStringLiteral("No private key found"));
    std::optional<QByteArray> pass;
    if (passphrase.has_value())
        pass = passphrase->toUtf8();

    std::vector<PrivateKey> keys;
    for (const PemBlock& block : blocks) {
        if (block.label == kOpenSshLabel) {
            const OpenSshInfo info = inspectOpenSsh(block);
            if (info.singleKeyTexts.empty()) {
                keys.push_back(importOne(block.text, pass, info.encrypted));
                keys.back().setOpenSshRecord(decryptedOpenSshRecord(block, pass));
            } else {
                for (const QString& single : info.singleKeyTexts) {
                    keys.push_back(importOne(single, pass, false));
                    keys.back().setOpenSshRecord(decryptedOpenSshRecord(findPemBlocks(single).front(), pass));
                }
            }
        } else if (block.isPem()) {
            std::optional<QString> converted;
            if (block.label == kPkcs8Label || block.label == kEncryptedPkcs8Label)
                converted = pkcs8Ed25519AsOpenSsh(block, pass);
            keys.push_back(converted ? importOne(*converted, std::nullopt, false)
                                     : importOne(block.text, pass, block.encrypted()));
        } else {
            throw SshError(QStringLiteral("Unsupported key type: ") + block.label);
        }
    }
    if (pass.has_value())
        pass->fill('\0');
    return keys;
}

bool privateKeyNeedsPassphrase(const QString& pemText) {
    try {
        for (const PemBlock& block : findPemBlocks(pemText)) {
            if (block.label == kOpenSshLabel ? inspectOpenSsh(block).encrypted : block.encrypted())
                return true;
        }
    } catch (const SshError&) {
        // Unreadable: parsing the text reports why.
    }
    return false;
}

QFuture<std::vector<PrivateKey>> parsePrivateKeysAsync(const QString& pemText,
                                                       const std::optional<QString>& passphrase) {
    return QtConcurrent::run([pemText, passphrase] { return parsePrivateKeys(pemText, passphrase); });
}

QString exportOpenSshPrivateKey(const PrivateKey& key, const QString& comment,
                                const std::optional<QString>& passphrase) {
    return openSshContainer(key.publicKeyBlob(), openSshPrivateRecord(key), comment, passphrase);
}

QString sha256Fingerprint(const QByteArray& publicKeyBlob) {
    return QStringLiteral("SHA256:") +
           QString::fromLatin1(QCryptographicHash::hash(publicKeyBlob, QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::OmitTrailingEquals));
}

} // namespace corvane
