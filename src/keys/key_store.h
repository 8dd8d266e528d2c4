#pragma once
// The SSH keys the user works with: the key pairs the program keeps in its keys folder
// (generated or imported) and, read-only, the pairs found in ~/.ssh.
//
// The keys folder holds one private key file per key, named by the key's id, in OpenSSH's
// format (0600; encrypted when the key has a passphrase), its public key beside it
// ("<id>.pub"), and index.json with each key's label, comment and file (written
// atomically, read tolerantly: entries that cannot be read are skipped). A key's
// passphrase lives in the secure store ("corvane_keypass_key_<id>"), never in a file.
//
// Slow work (generating, encrypting, decrypting) runs on a pool thread; the list changes
// on the UI thread, announced by changed().
#include "platform/secure_store.h"
#include "platform/user_error.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QThreadPool>

#include <optional>

namespace corvane {

// A failure the user reads: a file that is not a private key, a wrong passphrase, ...
class KeyError : public UserErrorOf<KeyError> {
public:
    explicit KeyError(const QString& message, bool needsPassphrase = false)
        : UserErrorOf(message), m_needsPassphrase(needsPassphrase) {}
    // The key is encrypted and no passphrase (or a wrong one) was given.
    bool needsPassphrase() const { return m_needsPassphrase; }

private:
    bool m_needsPassphrase;
};

enum class KeyAlgorithm { ed25519, ecdsa256, ecdsa384, ecdsa521, rsa3072, rsa4096 };

// "Ed25519", "ECDSA 256", ..., "RSA 4096"
QString keyAlgorithmLabel(KeyAlgorithm algorithm);
QList<KeyAlgorithm> keyAlgorithms();

struct KeyEntry {
    QString id;                   // the file name in the keys folder, or the path of a ~/.ssh key
    QString label;                // what the user calls it (a ~/.ssh key: its file name)
    QString comment;              // the public key's comment
    QString algorithm;            // "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", ...
    QString keyType;              // "ED25519", "RSA", "ECDSA"
    int bits = 0;                 // key size
    QString fingerprint;          // "SHA256:..."
    QString publicKeyLine;        // "ssh-ed25519 AAAA... comment" (the authorized_keys line)
    QString privateKeyPath;       // the file a host profile names
    bool encrypted = false;       // the private key file needs a passphrase
    bool inUserSshFolder = false; // found in ~/.ssh: listed, never changed
};

class KeyStore : public QObject {
    Q_OBJECT
public:
    // `keysFolder` is the folder the program keeps keys in; `userSshFolder` is ~/.ssh.
    KeyStore(SecureStore& secrets, QString keysFolder, QString userSshFolder, QObject* parent = nullptr);
    ~KeyStore() override;

    // Reads the index and scans ~/.ssh; never fails (what cannot be read is left out).
    QFuture<void> load();
    QList<KeyEntry> keys() const { return m_keys; }
    std::optional<KeyEntry> key(const QString& id) const;
    // The entry whose private key file is `path`, if any.
    std::optional<KeyEntry> keyForPath(const QString& path) const;

    // A new key pair. A non-empty passphrase encrypts the private file and goes to the
    // secure store (a store that refuses fails the whole generation and writes nothing).
    QFuture<KeyEntry> generate(KeyAlgorithm algorithm, const QString& label, const QString& comment,
                               const std::optional<QString>& passphrase);
    // Whether the key file at `path` needs a passphrase to be read (false for a file that
    // holds no key: importing it says why).
    static bool fileNeedsPassphrase(const QString& path);
    // Copies the key of `path` (OpenSSH, PKCS #1, SEC 1 or PKCS #8, encrypted or not) into
    // the keys folder, written in OpenSSH's format, encrypted again with `passphrase` when
    // one is given. Fails with KeyError (needsPassphrase() when it is missing or wrong).
    QFuture<KeyEntry> importFile(const QString& path, const QString& label,
                                 const std::optional<QString>& passphrase);
    // A new label for a key of the keys folder.
    QFuture<void> rename(const QString& id, const QString& label);
    // Deletes a key of the keys folder: its files, its index entry and its passphrase.
    QFuture<void> remove(const QString& id);
    // Writes the public key line to `path`.
    QFuture<void> exportPublicKey(const QString& id, const QString& path);
    QFuture<std::optional<QString>> readPassphrase(const QString& id);

    const QString& keysFolder() const { return m_keysFolder; }

signals:
    void changed();

private:
    QFuture<KeyEntry> addKey(QFuture<KeyEntry> written, const std::optional<QString>& passphrase);
    QFuture<void> saveIndex();

    SecureStore& m_secrets;
    QString m_keysFolder;
    QString m_userSshFolder;
    QList<KeyEntry> m_keys;
    QThreadPool m_io;
};

} // namespace corvane
