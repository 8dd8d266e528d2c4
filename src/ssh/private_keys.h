#pragma once
// Private keys read from PEM text (the contents of a key file).
//
// Accepted blocks:
//   -----BEGIN OPENSSH PRIVATE KEY-----  one or several keys in one block, all used in order
//   -----BEGIN RSA PRIVATE KEY-----      PKCS #1, optionally encrypted (Proc-Type header)
//   -----BEGIN EC PRIVATE KEY-----       SEC 1, optionally encrypted
//   -----BEGIN PRIVATE KEY-----          PKCS #8
//   -----BEGIN ENCRYPTED PRIVATE KEY-----  PKCS #8, encrypted
// A text may hold several blocks; every key of every block is returned, in order.
// A block with any other label fails with "Unsupported key type: " + label.
#include "ssh/ssh_error.h"

#include <QFuture>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

struct ssh_key_struct;

namespace corvane {

// One loaded key pair. Cheap to copy (shared, immutable once loaded) and safe to hand to the
// connection's worker thread.
class PrivateKey {
public:
    PrivateKey() = default;
    // Takes ownership of a libssh key.
    explicit PrivateKey(ssh_key_struct* key);

    ssh_key_struct* handle() const { return m_key.get(); }
    bool isNull() const { return !m_key; }

    // "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", ...
    QString typeName() const;
    // The public key in the SSH wire format (the "blob" of authorized_keys lines).
    QByteArray publicKeyBlob() const;
    // "ssh-ed25519 AAAA..." as an authorized_keys line without comment.
    QString authorizedKeyLine() const;

    // The key type and private fields as OpenSSH's format writes them, kept when the key was
    // read from that format (libssh cannot export every key it reads from it).
    const QByteArray& openSshRecord() const { return *m_openSshRecord; }
    void setOpenSshRecord(QByteArray record) {
        m_openSshRecord = std::make_shared<QByteArray>(std::move(record));
    }

private:
    std::shared_ptr<ssh_key_struct> m_key;
    std::shared_ptr<QByteArray> m_openSshRecord = std::make_shared<QByteArray>();
};

// Parses every key in `pemText`. Throws SshError ("Unsupported key type: LABEL", a key that
// cannot be read, a missing or wrong passphrase). Decrypting an OpenSSH key runs its key
// derivation, which takes noticeable time: call this off the UI thread (see the async form).
std::vector<PrivateKey> parsePrivateKeys(const QString& pemText, const std::optional<QString>& passphrase);

// Whether a key in `pemText` is encrypted, so that reading it needs a passphrase. False for
// text that holds no readable key (parsing it says what is wrong).
bool privateKeyNeedsPassphrase(const QString& pemText);

// parsePrivateKeys on a pool thread; the future fails with the SshError.
QFuture<std::vector<PrivateKey>> parsePrivateKeysAsync(const QString& pemText,
                                                       const std::optional<QString>& passphrase);

// The key in OpenSSH's own private-key format ("-----BEGIN OPENSSH PRIVATE KEY-----") with
// `comment`; encrypted with aes256-ctr under a bcrypt-derived key (16 rounds) when a
// non-empty `passphrase` is given. Throws SshError for a key type the format cannot hold.
// The key derivation takes noticeable time: call this off the UI thread.
QString exportOpenSshPrivateKey(const PrivateKey& key, const QString& comment,
                                const std::optional<QString>& passphrase);

// A public key's fingerprint as OpenSSH prints it: "SHA256:" + unpadded base64 of the
// SHA-256 of the key blob.
QString sha256Fingerprint(const QByteArray& publicKeyBlob);

} // namespace corvane
