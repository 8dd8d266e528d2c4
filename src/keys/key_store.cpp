/*
 * Keeps the list of SSH keys: key pairs stored in a managed folder and described by index.json,
 * plus read-only pairs found in a second folder, each with a ".pub" beside it. Every file read and
 * write is queued on a one-thread pool, so these jobs run in call order. The in-memory list m_keys
 * changes only in continuations bound to the store's own thread, and each change is followed by
 * changed(). Adding a key chains three steps: the pool writes both key files, the secure store
 * takes the passphrase, and only then does the entry join the list and the index get rewritten.
 * Removing runs the same kinds of steps in the reverse order.
 */
#include "keys/key_store.h"

#include "platform/app_paths.h"
#include "platform/uuid.h"
#include "services/host_store.h"
#include "services/private_file.h"
#include "services/storage_error.h"
#include "ssh/known_hosts.h"
#include "ssh/private_keys.h"
#include "ssh/ssh_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <libssh/libssh.h>
#include <nlohmann/json.hpp>

namespace corvane {

namespace {

using Json = nlohmann::ordered_json;

QString indexPath(const QString& folder) {
    return QDir(folder).filePath(QStringLiteral("index.json"));
}

// The id is used directly as the file name, which is why readManagedKeys rejects ids with
// separators or a leading dot.
QString privatePath(const QString& folder, const QString& id) {
    return QDir(folder).filePath(id);
}

QString publicPath(const QString& folder, const QString& id) {
    return privatePath(folder, id) + QStringLiteral(".pub");
}

// Reads at most `limit` bytes (1 << 20 = 1048576 by default). A file that cannot be opened gives
// an empty array, which callers treat the same as an empty file.
QByteArray readFile(const QString& path, qint64 limit = 1 << 20) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(limit);
}

// Fills the public-key fields of `entry` from an authorized_keys style line; false when the
// line holds no public key.
bool describePublicKeyLine(const QString& line, KeyEntry& entry) {
    // Splitting with empty parts dropped turns "ssh-ed25519  AAAA  me@laptop" into three fields,
    // so the line rebuilt below always has single spaces.
    const QStringList fields = line.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.size() < 2)
        return false;
    const HostKeyInfo info = describePublicKeyBlob(QByteArray::fromBase64(fields[1].toLatin1()), {}, 22);
    // The decoded blob must name the same algorithm as the first field. A line that says "ssh-rsa"
    // in front of an Ed25519 blob is rejected, and so is base64 that does not describe a key.
    if (info.algorithm.isEmpty() || info.algorithm != fields[0])
        return false;
    entry.algorithm = info.algorithm;
    entry.keyType = info.keyType;
    entry.bits = info.bits;
    entry.fingerprint = info.fingerprint;
    // Everything after the key is the comment, so "... me@laptop work" gives the comment
    // "me@laptop work".
    entry.comment = fields.mid(2).join(QLatin1Char(' '));
    entry.publicKeyLine = fields.mid(0, 2).join(QLatin1Char(' ')) +
                          (entry.comment.isEmpty() ? QString() : QLatin1Char(' ') + entry.comment);
    return true;
}

QList<KeyEntry> readManagedKeys(const QString& folder) {
    QList<KeyEntry> keys;
    // A missing, unreadable or empty index yields no managed keys rather than an error.
    const QByteArray bytes = readFile(indexPath(folder));
    if (bytes.isEmpty())
        return keys;
    // Parsing with exceptions disabled returns a discarded value on bad JSON, and that value fails
    // the is_object test below.
    const Json index = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (!index.is_object() || !index.contains("keys") || !index["keys"].is_array())
        return keys;
    for (const Json& item : index["keys"]) {
        if (!item.is_object() || !item.contains("id") || !item["id"].is_string())
            continue;
        KeyEntry entry;
        entry.id = QString::fromStdString(item["id"].get<std::string>());
        // The id becomes a file name inside the folder. Separators, a leading dot (which also
        // covers "." and "..") and the index's own name are therefore refused.
        if (entry.id.isEmpty() || entry.id.contains(QLatin1Char('/')) ||
            entry.id.contains(QLatin1Char('\\')) || entry.id.startsWith(QLatin1Char('.')) ||
            entry.id == QLatin1String("index.json"))
            continue; // only key files inside the folder
        entry.privateKeyPath = privatePath(folder, entry.id);
        // An entry counts only when its private file exists and its ".pub" holds a valid public
        // key line. Otherwise it is skipped without an error.
        if (!QFileInfo(entry.privateKeyPath).isFile() ||
            !describePublicKeyLine(QString::fromUtf8(readFile(publicPath(folder, entry.id))), entry))
            continue;
        entry.encrypted = privateKeyNeedsPassphrase(QString::fromUtf8(readFile(entry.privateKeyPath)));
        if (item.contains("label") && item["label"].is_string())
            entry.label = QString::fromStdString(item["label"].get<std::string>());
        // The label falls back in this order: the stored label, then the public key's comment,
        // then the id.
        if (entry.label.isEmpty())
            entry.label = entry.comment.isEmpty() ? entry.id : entry.comment;
        keys.append(entry);
    }
    return keys;
}

QList<KeyEntry> readUserSshKeys(const QString& folder) {
    QList<KeyEntry> keys;
    // Files come sorted by name, which fixes the order of this part of the list.
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo& file : files) {
        // Only a file with a sibling "<name>.pub" is a candidate; the ".pub" files themselves are
        // skipped.
        if (file.fileName().endsWith(QLatin1String(".pub")) ||
            !QFileInfo::exists(file.filePath() + QStringLiteral(".pub")))
            continue;
        // The first 64 bytes, trimmed, must open a PEM-style "-----BEGIN " line. Any candidate
        // whose text does not start that way is dropped.
        if (!readFile(file.filePath(), 64).trimmed().startsWith("-----BEGIN "))
            continue;
        KeyEntry entry;
        if (!describePublicKeyLine(QString::fromUtf8(readFile(file.filePath() + QStringLiteral(".pub"))),
                                   entry))
            continue;
        // For these keys the id is the full path, so key(id) finds them by the same path that
        // keyForPath compares.
        entry.id = file.filePath();
        entry.label = file.fileName();
        entry.privateKeyPath = file.filePath();
        entry.inUserSshFolder = true;
        entry.encrypted = privateKeyNeedsPassphrase(QString::fromUtf8(readFile(file.filePath())));
        keys.append(entry);
    }
    return keys;
}

// Writes a key's two files into the folder and describes it.
KeyEntry writeKeyFiles(const QString& folder, const QString& id, const QString& label, const PrivateKey& key,
                       const QString& comment, const std::optional<QString>& passphrase) {
    QString text;
    try {
        // The export runs first, so a failure there throws KeyError before any file is written.
        text = exportOpenSshPrivateKey(key, comment, passphrase);
    } catch (const SshError& error) {
        throw KeyError(error.message());
    }
    if (!makePrivateFolder(QFileInfo(folder).absolutePath()))
        throw StorageError(
            QStringLiteral("Could not create the folder %1").arg(QFileInfo(folder).absolutePath()));
    const QString line =
        key.authorizedKeyLine() + (comment.isEmpty() ? QString() : QLatin1Char(' ') + comment);
    // The private file is written before the public one. If the public write throws, the private
    // file is removed and the error passed on, so no half pair is left behind.
    writePrivateFile(privatePath(folder, id), text.toUtf8());
    try {
        writePrivateFile(publicPath(folder, id), line.toUtf8() + '\n');
    } catch (...) {
        QFile::remove(privatePath(folder, id));
        throw;
    }
    KeyEntry entry;
    entry.id = id;
    entry.label = label;
    entry.privateKeyPath = privatePath(folder, id);
    // An empty passphrase counts as none here.
    entry.encrypted = passphrase.has_value() && !passphrase->isEmpty();
    // The result is ignored because the line was just built from the key itself.
    describePublicKeyLine(line, entry);
    return entry;
}

// Maps the choice to libssh's key type and bit size. Ed25519 has a fixed size, so 0 is passed for
// it.
std::pair<enum ssh_keytypes_e, int> libsshType(KeyAlgorithm algorithm) {
    switch (algorithm) {
    case KeyAlgorithm::ed25519:
        return {SSH_KEYTYPE_ED25519, 0};
    case KeyAlgorithm::ecdsa256:
        return {SSH_KEYTYPE_ECDSA_P256, 256};
    case KeyAlgorithm::ecdsa384:
        return {SSH_KEYTYPE_ECDSA_P384, 384};
    case KeyAlgorithm::ecdsa521:
        return {SSH_KEYTYPE_ECDSA_P521, 521};
    case KeyAlgorithm::rsa3072:
        return {SSH_KEYTYPE_RSA, 3072};
    case KeyAlgorithm::rsa4096:
        return {SSH_KEYTYPE_RSA, 4096};
    }
    // Reached only for a value outside the listed cases; it falls back to Ed25519.
    return {SSH_KEYTYPE_ED25519, 0};
}

} // namespace

QString keyAlgorithmLabel(KeyAlgorithm algorithm) {
    switch (algorithm) {
    case KeyAlgorithm::ed25519:
        return QStringLiteral("Ed25519");
    case KeyAlgorithm::ecdsa256:
        return QStringLiteral("ECDSA 256");
    case KeyAlgorithm::ecdsa384:
        return QStringLiteral("ECDSA 384");
    case KeyAlgorithm::ecdsa521:
        return QStringLiteral("ECDSA 521");
    case KeyAlgorithm::rsa3072:
        return QStringLiteral("RSA 3072");
    case KeyAlgorithm::rsa4096:
        return QStringLiteral("RSA 4096");
    }
    // Empty for a value outside the listed cases.
    return {};
}

QList<KeyAlgorithm> keyAlgorithms() {
    // Lists each enum value once, in declaration order.
    return {KeyAlgorithm::ed25519,  KeyAlgorithm::ecdsa256, KeyAlgorithm::ecdsa384,
            KeyAlgorithm::ecdsa521, KeyAlgorithm::rsa3072,  KeyAlgorithm::rsa4096};
}

KeyStore::KeyStore(SecureStore& secrets, QString keysFolder, QString userSshFolder, QObject* parent)
    : QObject(parent), m_secrets(secrets), m_keysFolder(std::move(keysFolder)),
      m_userSshFolder(std::move(userSshFolder)) {
    m_io.setMaxThreadCount(1); // one writer: file operations run in the order they were queued
    // A timeout of -1 keeps the single thread alive instead of letting it expire between jobs.
    m_io.setExpiryTimeout(-1);
}

KeyStore::~KeyStore() {
    // Blocks until every queued file job has run, so no write is cut off when the store is
    // destroyed.
    m_io.waitForDone();
}

QFuture<void> KeyStore::load() {
    // The folders are copied so the pool job reads no member of the store.
    const QString folder = m_keysFolder;
    const QString user = m_userSshFolder;
    return QtConcurrent::run(&m_io,
                             [folder, user] { return readManagedKeys(folder) + readUserSshKeys(user); })
        .then(this, [this](const QList<KeyEntry>& keys) {
            // Runs back on the store's thread and replaces the whole list: managed keys first,
            // then the ~/.ssh ones.
            m_keys = keys;
            emit changed();
        });
}

std::optional<KeyEntry> KeyStore::key(const QString& id) const {
    for (const KeyEntry& entry : m_keys) {
        if (entry.id == id)
            return entry;
    }
    return std::nullopt;
}

std::optional<KeyEntry> KeyStore::keyForPath(const QString& path) const {
    // Both sides go through cleanPath, so "/home/u/.ssh/../.ssh/id_ed25519" matches
    // "/home/u/.ssh/id_ed25519".
    const QString clean = QDir::cleanPath(path);
    for (const KeyEntry& entry : m_keys) {
        if (QDir::cleanPath(entry.privateKeyPath) == clean)
            return entry;
    }
    return std::nullopt;
}

QFuture<KeyEntry> KeyStore::addKey(QFuture<KeyEntry> written, const std::optional<QString>& passphrase) {
    return written
        .then(this,
              [this, passphrase](const KeyEntry& entry) {
                  // The passphrase is stored only when the written key is encrypted and a
                  // passphrase was given. Otherwise a ready future lets the chain go on at once.
                  QFuture<void> secret =
                      entry.encrypted && passphrase
                          ? m_secrets.write(HostStore::managedKeyPassphraseKey(entry.id), *passphrase)
                          : QtFuture::makeReadyFuture();
                  const QString folder = m_keysFolder;
                  // A passphrase the store refused leaves no key behind that nobody could open.
                  return secret
                      .onFailed(this,
                                [folder, id = entry.id](const std::exception&) {
                                    // Runs on the store's thread once the store has refused. Both
                                    // files are removed and the exception is rethrown, so the
                                    // returned future fails too.
                                    QFile::remove(privatePath(folder, id));
                                    QFile::remove(publicPath(folder, id));
                                    throw;
                                })
                      .then(this,
                            [this, entry] {
                                // The count of managed keys is the index just past them. With 3
                                // managed and 2 ~/.ssh entries, the new key goes in at 3, which
                                // keeps managed keys ahead of the others.
                                m_keys.insert(
                                    int(std::count_if(m_keys.begin(), m_keys.end(),
                                                      [](const KeyEntry& k) { return !k.inUserSshFolder; })),
                                    entry);
                                emit changed();
                                // The entry joins the list before the index is saved. The returned
                                // future completes after the index write and yields the entry.
                                return saveIndex().then([entry] { return entry; });
                            })
                      .unwrap();
              })
        .unwrap();
}

QFuture<KeyEntry> KeyStore::generate(KeyAlgorithm algorithm, const QString& label, const QString& comment,
                                     const std::optional<QString>& passphrase) {
    const QString folder = m_keysFolder;
    // A fresh random id names the files, so each new key gets its own pair of file names.
    const QString id = newUuidV4();
    return addKey(QtConcurrent::run(&m_io,
                                    [folder, id, algorithm, label, comment, passphrase] {
                                        const auto [type, size] = libsshType(algorithm);
                                        ssh_key key = nullptr;
                                        // Both a failed status and a null key count as failure.
                                        // The KeyError fails the future, and addKey's
                                        // continuations never run.
                                        if (ssh_pki_generate(type, size, &key) != SSH_OK || key == nullptr)
                                            throw KeyError(QStringLiteral("Could not generate the key"));
                                        return writeKeyFiles(folder, id, label, PrivateKey(key), comment,
                                                             passphrase);
                                    }),
                  passphrase);
}

bool KeyStore::fileNeedsPassphrase(const QString& path) {
    // An unreadable file reads as empty text.
    return privateKeyNeedsPassphrase(QString::fromUtf8(readFile(path)));
}

QFuture<KeyEntry> KeyStore::importFile(const QString& path, const QString& label,
                                       const std::optional<QString>& passphrase) {
    const QString folder = m_keysFolder;
    const QString id = newUuidV4();
    return addKey(
        QtConcurrent::run(
            &m_io,
            [folder, id, path, label, passphrase] {
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly))
                    throw KeyError(QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()));
                // Only the first 1 MiB is read, as readFile does.
                const QString text = QString::fromUtf8(file.read(1 << 20));
                const QString name = QFileInfo(path).fileName();
                const bool encrypted = privateKeyNeedsPassphrase(text);
                const std::optional<QString> given =
                    passphrase && !passphrase->isEmpty() ? passphrase : std::nullopt;
                // needsPassphrase is set on this error and on the wrong-passphrase one, so the
                // caller can ask the user again.
                if (encrypted && !given)
                    throw KeyError(QStringLiteral("%1 is encrypted: enter its passphrase").arg(name), true);
                std::vector<PrivateKey> keys;
                try {
                    keys = parsePrivateKeys(text, given);
                } catch (const SshError& error) {
                    // For an encrypted file, any parse failure is reported as a wrong passphrase.
                    if (encrypted)
                        throw KeyError(QStringLiteral("Wrong passphrase for %1").arg(name), true);
                    throw KeyError(QStringLiteral("%1 is not a private key file that "
                                                  "can be read (%2)")
                                       .arg(name, error.message()));
                }
                if (keys.empty())
                    throw KeyError(QStringLiteral("%1 is not a private key file").arg(name));
                KeyEntry described;
                // The comment comes from a ".pub" beside the source file when that file holds a
                // valid line; otherwise it stays empty. A failure here is ignored.
                describePublicKeyLine(QString::fromUtf8(readFile(path + QStringLiteral(".pub"))), described);
                // Only the first key parsed is kept. The copy is encrypted only when the source
                // was, so a passphrase given for a plain file is dropped, and addKey then stores
                // nothing because the entry is not encrypted.
                return writeKeyFiles(folder, id, label.isEmpty() ? name : label, keys.front(),
                                     described.comment, encrypted ? given : std::nullopt);
            }),
        passphrase);
}

QFuture<void> KeyStore::rename(const QString& id, const QString& label) {
    for (KeyEntry& entry : m_keys) {
        // Keys in ~/.ssh are never renamed; they fall through to the "No such key" failure, just
        // like an unknown id.
        if (entry.id == id && !entry.inUserSshFolder) {
            entry.label = label;
            emit changed();
            // The label changes in memory, and changed() fires, before the index is written.
            return saveIndex();
        }
    }
    return QtFuture::makeExceptionalFuture(KeyError(QStringLiteral("No such key")));
}

QFuture<void> KeyStore::remove(const QString& id) {
    const auto found = std::find_if(m_keys.begin(), m_keys.end(), [&](const KeyEntry& entry) {
        return entry.id == id && !entry.inUserSshFolder;
    });
    if (found == m_keys.end())
        return QtFuture::makeExceptionalFuture(KeyError(QStringLiteral("No such key")));
    m_keys.erase(found);
    emit changed();
    const QString folder = m_keysFolder;
    // The index goes first: a key it no longer lists is gone even if a file stays behind.
    return saveIndex()
        .then(&m_io,
              [folder, id] {
                  QFile::remove(privatePath(folder, id));
                  QFile::remove(publicPath(folder, id));
              })
        .then(this, [this, id] { return m_secrets.remove(HostStore::managedKeyPassphraseKey(id)); })
        .unwrap();
}

QFuture<void> KeyStore::exportPublicKey(const QString& id, const QString& path) {
    const std::optional<KeyEntry> entry = key(id);
    if (!entry)
        return QtFuture::makeExceptionalFuture(KeyError(QStringLiteral("No such key")));
    // Any key can be exported, including a ~/.ssh one, because only key(id) is consulted.
    const QByteArray line = entry->publicKeyLine.toUtf8() + '\n';
    // Written with writePrivateFile, like the key files, and through the same queue.
    return QtConcurrent::run(&m_io, [path, line] { writePrivateFile(path, line); });
}

QFuture<std::optional<QString>> KeyStore::readPassphrase(const QString& id) {
    return m_secrets.read(HostStore::managedKeyPassphraseKey(id));
}

QFuture<void> KeyStore::saveIndex() {
    Json list = Json::array();
    for (const KeyEntry& entry : m_keys) {
        if (entry.inUserSshFolder)
            continue;
        // Only the id and label are stored; everything else is rebuilt from the key files on load.
        list.push_back(Json{{"id", entry.id.toStdString()}, {"label", entry.label.toStdString()}});
    }
    const Json index = Json{{"keys", list}};
    // The JSON is built on the caller's thread, so later changes to m_keys cannot alter a write
    // already queued. dump(2) indents by two spaces, and a newline ends the file.
    const QByteArray bytes = QByteArray::fromStdString(index.dump(2)) + '\n';
    const QString path = indexPath(m_keysFolder);
    const QString folder = m_keysFolder;
    // Queued behind earlier file jobs, so index writes land in call order.
    return QtConcurrent::run(&m_io, [path, folder, bytes] {
        makePrivateFolder(QFileInfo(folder).absolutePath());
        writePrivateFile(path, bytes);
    });
}

} // namespace corvane
