#include "ssh/private_keys.h"

#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <libssh/libssh.h>

#include <cstring>

namespace corvane {

namespace {

const QString kOpenSshLabel = QStringLiteral("OPENSSH PRIVATE KEY");
const QString kRsaLabel = QStringLiteral("RSA PRIVATE KEY");
const QString kEcLabel = QStringLiteral("EC PRIVATE KEY");
constexpr char kOpenSshMagic[] = "openssh-key-v1"; // followed by a NUL byte in the blob

struct PemBlock {
    QString label;
    QString text;                 // the whole block, BEGIN and END lines included
    QByteArray body;              // base64 body (headers removed), whitespace stripped
    bool encryptedHeader = false; // "Proc-Type: 4,ENCRYPTED"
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
            } else {
                for (const QString& single : info.singleKeyTexts)
                    keys.push_back(importOne(single, pass, false));
            }
        } else if (block.label == kRsaLabel || block.label == kEcLabel) {
            keys.push_back(importOne(block.text, pass, block.encryptedHeader));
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
            if (block.label == kOpenSshLabel ? inspectOpenSsh(block).encrypted : block.encryptedHeader)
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

} // namespace corvane
