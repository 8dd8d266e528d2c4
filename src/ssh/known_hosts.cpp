/*
 * Checks a server's host key against two known_hosts files, records trusted keys in the
 * application's own file, and describes keys for the user. checkServerHostKey reads both files
 * through parseKnownHosts and lookUpHostKey and folds their answers into one status.
 * recordServerHostKey appends libssh's entry line to the application file. describeHostKey and
 * describePublicKeyBlob give the label, bit size, SHA-256 fingerprint and blob that the message
 * builders put into error text.
 */
#include "ssh/known_hosts.h"

#include "platform/app_paths.h"
#include "ssh/known_hosts_file.h"
#include "ssh/ssh_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <libssh/libssh.h>

namespace corvane {

namespace {

// Certificate types are labelled as their plain key type; any other type falls back to libssh's
// name in upper case.
QString keyTypeLabel(enum ssh_keytypes_e type) {
    switch (type) {
    case SSH_KEYTYPE_ED25519:
    case SSH_KEYTYPE_ED25519_CERT01:
        return QStringLiteral("ED25519");
    case SSH_KEYTYPE_RSA:
    case SSH_KEYTYPE_RSA_CERT01:
        return QStringLiteral("RSA");
    case SSH_KEYTYPE_ECDSA_P256:
    case SSH_KEYTYPE_ECDSA_P384:
    case SSH_KEYTYPE_ECDSA_P521:
    case SSH_KEYTYPE_ECDSA_P256_CERT01:
    case SSH_KEYTYPE_ECDSA_P384_CERT01:
    case SSH_KEYTYPE_ECDSA_P521_CERT01:
        return QStringLiteral("ECDSA");
    case SSH_KEYTYPE_DSS:
    case SSH_KEYTYPE_DSS_CERT01:
        return QStringLiteral("DSA");
    default:
        return QString::fromLatin1(ssh_key_type_to_char(type)).toUpper();
    }
}

// Sizes follow from the key type alone, except RSA, whose size is the bit length of the modulus
// read from the blob; unlisted types give 0.
int keyBits(enum ssh_keytypes_e type, const QByteArray& blob) {
    switch (type) {
    case SSH_KEYTYPE_ED25519:
        return 256;
    case SSH_KEYTYPE_ECDSA_P256:
        return 256;
    case SSH_KEYTYPE_ECDSA_P384:
        return 384;
    case SSH_KEYTYPE_ECDSA_P521:
        return 521;
    case SSH_KEYTYPE_RSA: {
        // string "ssh-rsa", mpint e, mpint n
        auto u32 = [&](qsizetype at) -> qint64 {
            if (at + 4 > blob.size())
                return -1;
            const auto* p = reinterpret_cast<const uchar*>(blob.constData() + at);
            return (qint64(p[0]) << 24) | (qint64(p[1]) << 16) | (qint64(p[2]) << 8) | qint64(p[3]);
        };
        qsizetype at = 0;
        // Skips the type string and the exponent, each a 32-bit length and that many bytes; a blob
        // too short for a length gives 0.
        for (int field = 0; field < 2; ++field) {
            const qint64 len = u32(at);
            if (len < 0)
                return 0;
            at += 4 + len;
        }
        qint64 len = u32(at);
        if (len <= 0 || at + 4 + len > blob.size())
            return 0;
        at += 4;
        // A leading zero byte only marks n as positive and is not counted: a 257-byte n starting
        // 00 C3 counts as 256 bytes.
        while (len > 0 && blob.at(at) == 0) { // mpint sign byte
            ++at;
            --len;
        }
        if (len == 0)
            return 0;
        // Subtracts the zero bits above the top set bit: 256 bytes with top byte C3 give 2048, and
        // with top byte 7F give 2047.
        int bits = int(len) * 8;
        for (uchar top = uchar(blob.at(at)); (top & 0x80) == 0; top <<= 1)
            --bits;
        return bits;
    }
    default:
        return 0;
    }
}

} // namespace

QString corvaneKnownHostsPath() {
    return corvaneDataDir() + QStringLiteral("/known_hosts");
}

QString userKnownHostsPath() {
    return QDir::homePath() + QStringLiteral("/.ssh/known_hosts");
}

HostKeyInfo describeHostKey(ssh_key_struct* key, const QString& host, int port) {
    HostKeyInfo info;
    info.host = host;
    info.port = port;
    const auto type = ssh_key_type(key);
    info.algorithm = QString::fromLatin1(ssh_key_type_to_char(type));
    info.keyType = keyTypeLabel(type);
    unsigned char* hash = nullptr;
    size_t hashLen = 0;
    // The fingerprint stays empty when libssh cannot hash the key; the hash buffer is released
    // with libssh's own call.
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLen) == SSH_OK) {
        char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hashLen);
        if (text != nullptr) {
            info.fingerprint = QString::fromLatin1(text);
            ssh_string_free_char(text);
        }
        ssh_clean_pubkey_hash(&hash);
    }
    char* b64 = nullptr;
    // The blob is libssh's base64 export decoded again, so it is the wire format; when the export
    // fails, blob stays empty and bits stays 0.
    if (ssh_pki_export_pubkey_base64(key, &b64) == SSH_OK && b64 != nullptr) {
        info.blob = QByteArray::fromBase64(QByteArray(b64));
        info.bits = keyBits(type, info.blob);
        ssh_string_free_char(b64);
    }
    return info;
}

HostKeyInfo describePublicKeyBlob(const QByteArray& blob, const QString& host, int port) {
    HostKeyInfo info;
    info.host = host;
    info.port = port;
    const QByteArray type = publicKeyBlobType(blob);
    // A blob without a readable type string returns only host and port, with algorithm left empty.
    if (type.isEmpty())
        return info;
    // libssh imports public keys from base64 text, so the blob is encoded first and its type name
    // is passed alongside.
    const QByteArray base64 = blob.toBase64();
    ssh_key key = nullptr;
    if (ssh_pki_import_pubkey_base64(base64.constData(), ssh_key_type_from_name(type.constData()), &key) !=
            SSH_OK ||
        key == nullptr)
        return info;
    info = describeHostKey(key, host, port);
    ssh_key_free(key);
    return info;
}

void configureKnownHosts(ssh_session_struct* session, const QString& ownPath, const QString& userPath) {
    const QByteArray own = QFile::encodeName(ownPath);
    const QByteArray user = QFile::encodeName(userPath);
    ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, own.constData());
    // libssh only reads the "global" file; it writes to SSH_OPTIONS_KNOWNHOSTS alone.
    ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, user.constData());
}

HostKeyCheck checkServerHostKey(ssh_key_struct* key, const QString& host, int port, const QString& ownPath,
                                const QString& userPath) {
    char* base64 = nullptr;
    // The offered key is compared as its wire-format blob, the same form that known_hosts lines
    // decode to.
    if (ssh_pki_export_pubkey_base64(key, &base64) != SSH_OK || base64 == nullptr)
        throw SshError(QStringLiteral("Could not read the server's host key"));
    const QByteArray blob = QByteArray::fromBase64(QByteArray(base64));
    ssh_string_free_char(base64);

    HostKeyCheck check;
    bool changed = false;
    // Our file is read first, but a `recorded` answer does not end the loop, so a revoked line in
    // the user's file still refuses the key.
    for (const QString& path : {ownPath, userPath}) {
        QFile file(path);
        // A missing file is skipped without error; an existing file that cannot be opened stops
        // the check with SshError instead of counting as unknown.
        if (!file.exists())
            continue;
        if (!file.open(QIODevice::ReadOnly))
            throw SshError(QStringLiteral("Could not check the server's host key: %1: %2")
                               .arg(path, file.errorString()));
        switch (lookUpHostKey(parseKnownHosts(file.readAll()), host, port, blob)) {
        case KnownHostMatch::revoked:
            check.status = HostKeyStatus::revoked;
            check.file = path;
            return check;
        case KnownHostMatch::recorded:
            check.status = HostKeyStatus::recorded;
            break;
        case KnownHostMatch::changed:
            changed = true;
            break;
        case KnownHostMatch::none:
            break;
        }
    }
    // A key recorded in one file counts even when the other records another key for the
    // host (the user's file may hold an old key that was since replaced in ours).
    if (check.status != HostKeyStatus::recorded && changed)
        check.status = HostKeyStatus::changed;
    return check;
}

void recordServerHostKey(ssh_session_struct* session, const QString& ownPath) {
    char* entry = nullptr;
    if (ssh_session_export_known_hosts_entry(session, &entry) != SSH_OK || entry == nullptr)
        throw SshError(QStringLiteral("Could not record the host key: ") +
                       QString::fromUtf8(ssh_get_error(session)));
    // libssh's entry is trimmed and given exactly one newline, so successive records stay on
    // separate lines.
    const QByteArray line = QByteArray(entry).trimmed() + '\n';
    ssh_string_free_char(entry);

    if (!makePrivateFolder(QFileInfo(ownPath).absolutePath()))
        throw SshError(
            QStringLiteral("Could not create the folder %1").arg(QFileInfo(ownPath).absolutePath()));
    QFile file(ownPath);
    // Checked before opening, because opening for append creates the file; only a newly created
    // file gets owner-only permissions.
    const bool existed = file.exists();
    if (!file.open(QIODevice::Append | QIODevice::WriteOnly))
        throw SshError(
            QStringLiteral("Could not record the host key in %1: %2").arg(ownPath, file.errorString()));
    if (!existed)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A file whose last line lacks its newline would glue the entry to it.
    if (file.size() > 0) {
        // The append handle cannot read, so a second read-only handle checks the file's last byte.
        QFile reader(ownPath);
        if (reader.open(QIODevice::ReadOnly) && reader.seek(reader.size() - 1) && reader.read(1) != "\n")
            file.write("\n");
    }
    // A short write or a failed flush throws, so a record that did not fully reach the file is not
    // reported as stored.
    if (file.write(line) != line.size() || !file.flush())
        throw SshError(
            QStringLiteral("Could not record the host key in %1: %2").arg(ownPath, file.errorString()));
}

QString changedHostKeyMessage(const HostKeyInfo& info) {
    // The two-string arg fills %1 and %2; the port is an int and needs its own call for %3, and
    // the fingerprint then fills %4.
    return QStringLiteral(
               "Host key verification failed: the %1 key offered by %2 port %3 (%4) differs from the "
               "key recorded for it. The server may have been replaced, or someone may be "
               "intercepting the connection.")
        .arg(info.keyType, info.host)
        .arg(info.port)
        .arg(info.fingerprint);
}

QString revokedHostKeyMessage(const HostKeyInfo& info, const QString& file) {
    // Same filling order, with the file name as %5.
    return QStringLiteral("Host key verification failed: the %1 key offered by %2 port %3 (%4) is marked as "
                          "revoked in %5.")
        .arg(info.keyType, info.host)
        .arg(info.port)
        .arg(info.fingerprint, file);
}

QString untrustedHostKeyMessage(const HostKeyInfo& info) {
    return QStringLiteral("Host key not trusted: the %1 key of %2 port %3 (%4) was not accepted.")
        .arg(info.keyType, info.host)
        .arg(info.port)
        .arg(info.fingerprint);
}

} // namespace corvane
