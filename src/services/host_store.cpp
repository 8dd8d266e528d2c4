/*
 * Keeps the host list in memory and mirrors it to the hosts file, while each host's password and
 * key passphrase live in the secure store. Each change is a chain of futures: secret steps first,
 * then the in-memory list, then a file write, then changed(); a failed step skips every later one.
 * Continuations attached with this run on the object's thread. The FileState behind m_file is
 * shared by pointer with the file tasks and is only read or set inside them. Those tasks run one
 * at a time on a one-thread pool.
 */
#include "services/host_store.h"

#include "models/hosts_file.h"
#include "platform/app_paths.h"
#include "services/private_file.h"
#include "services/storage_error.h"

#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace corvane {

// What the I/O thread knows about the file between tasks.
struct HostStore::FileState {
    // A copy of the path, so tasks on the I/O thread never read the HostStore object itself.
    QString path;
    // Set by a load that stopped early on damage: the file still holds hosts that are not
    // in memory, so it is copied aside before it is first replaced.
    bool damagedCopyPending = false;
};

namespace {

// A missing file gives an empty list and is not damaged, so no copy is made. A file that exists
// but cannot be opened counts as damaged, so the next save first copies it aside.
HostsFileContent readHostsFile(const QString& path, bool& damaged) {
    damaged = false;
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        damaged = true;
        return {};
    }
    HostsFileContent content = parseHostsFile(file.readAll());
    damaged = content.damaged;
    return content;
}

} // namespace

HostStore::HostStore(SecureStore& secrets, QString hostsFilePath, QObject* parent)
    : QObject(parent), m_secrets(secrets), m_hostsFilePath(std::move(hostsFilePath)),
      m_file(std::make_shared<FileState>()) {
    m_file->path = m_hostsFilePath;
    m_io.setMaxThreadCount(1); // one writer: file operations run in the order they were queued
    // A negative timeout keeps the single thread from expiring between tasks.
    m_io.setExpiryTimeout(-1);
}

HostStore::~HostStore() {
    // Blocks until every queued file task has run, so a save already queued still reaches the
    // disk.
    m_io.waitForDone();
}

QFuture<void> HostStore::load() {
    // hosts() returns an empty list until the read completes and the continuation below runs.
    m_profiles.clear();
    auto file = m_file;
    return QtConcurrent::run(&m_io,
                             [file] {
                                 bool damaged = false;
                                 HostsFileContent content = readHostsFile(file->path, damaged);
                                 // Set on the I/O thread, where persistProfiles reads it; since
                                 // tasks run one at a time in queue order, any save queued after
                                 // this load sees the flag.
                                 file->damagedCopyPending = damaged;
                                 return content.profiles;
                             })
        .then(this, [this](const QList<HostProfile>& profiles) {
            m_profiles = profiles;
            emit changed();
        });
}

// Clearing takes precedence over a value. An absent or empty value leaves the stored secret as it
// is.
QFuture<void> HostStore::updateSecret(const QString& key, const std::optional<QString>& value, bool clear) {
    if (clear)
        return removeSecret(key);
    if (value && !value->isEmpty())
        return m_secrets.write(key, *value);
    return QtFuture::makeReadyFuture();
}

QFuture<void> HostStore::upsertHost(const HostProfile& profile, std::optional<QString> password,
                                    std::optional<QString> keyPassphrase, bool clearPassword,
                                    bool clearKeyPassphrase) {
    // Password, then key passphrase, then list and file, each step starting only after the
    // previous future succeeds; a failed secret write leaves m_profiles unchanged.
    const QString id = profile.id();
    return updateSecret(passwordKey(id), password, clearPassword)
        .then(this,
              [this, id, keyPassphrase, clearKeyPassphrase] {
                  return updateSecret(keyPassphraseKey(id), keyPassphrase, clearKeyPassphrase);
              })
        .unwrap()
        .then(this,
              [this, profile] {
                  // Matching by id replaces the profile in place and keeps its position; a new id
                  // goes to the end.
                  const auto existing =
                      std::find_if(m_profiles.begin(), m_profiles.end(),
                                   [&](const HostProfile& p) { return p.id() == profile.id(); });
                  if (existing != m_profiles.end())
                      *existing = profile;
                  else
                      m_profiles.append(profile);
                  return persistProfiles();
              })
        .unwrap()
        .then(this, [this] { emit changed(); });
}

QFuture<void> HostStore::removeHost(const QString& id) {
    // The list changes before any secret or file step runs; the file catches up only when
    // persistProfiles runs.
    m_profiles.removeIf([&](const HostProfile& p) { return p.id() == id; });
    return removeSecret(passwordKey(id))
        .then(this, [this, id] { return removeSecret(keyPassphraseKey(id)); })
        .unwrap()
        .then(this, [this] { return persistProfiles(); })
        .unwrap()
        .then(this, [this] { emit changed(); });
}

QFuture<void> HostStore::removeSecret(const QString& key) {
    // An absent store counts as holding nothing, so removing from it succeeds without calling
    // remove.
    return m_secrets.isAvailable()
        .then(this,
              [this, key](bool available) {
                  return available ? m_secrets.remove(key) : QtFuture::makeReadyFuture();
              })
        .unwrap();
}

QFuture<std::optional<QString>> HostStore::readSecret(const QString& key) {
    return m_secrets.isAvailable()
        .then(this,
              [this, key](bool available) {
                  return available ? m_secrets.read(key)
                                   : QtFuture::makeReadyFuture(std::optional<QString>());
              })
        .unwrap();
}

QFuture<std::optional<QString>> HostStore::readPassword(const QString& id) {
    return readSecret(passwordKey(id));
}

QFuture<void> HostStore::writePassword(const QString& id, const QString& password) {
    return m_secrets.write(passwordKey(id), password);
}

QFuture<std::optional<QString>> HostStore::readKeyPassphrase(const QString& id) {
    return readSecret(keyPassphraseKey(id));
}

QFuture<std::optional<QString>> HostStore::readKeyPassphraseFor(const QString& hostId,
                                                                const QString& keyPath) {
    // An empty id means the path is not a key of the keys folder, so only the host's own
    // passphrase applies.
    const QString keyId = managedKeyIdOfPath(keyPath);
    if (keyId.isEmpty())
        return readKeyPassphrase(hostId);
    return readSecret(managedKeyPassphraseKey(keyId))
        .then(this,
              [this, hostId](const std::optional<QString>& own) {
                  // A passphrase stored for the managed key wins; the host's passphrase is read
                  // only when none is stored.
                  return own ? QtFuture::makeReadyFuture(own) : readKeyPassphrase(hostId);
              })
        .unwrap();
}

QFuture<void> HostStore::writeKeyPassphrase(const QString& id, const QString& passphrase) {
    return m_secrets.write(keyPassphraseKey(id), passphrase);
}

QFuture<void> HostStore::persistProfiles() {
    // The list is captured now, on the UI thread; writes run in call order, so the last
    // write queued is the last to land.
    const QByteArray bytes = serializeHostsFile(m_profiles);
    auto file = m_file;
    // The bytes and the failing step are captured by value when the task is queued, so later list
    // edits or failFileStepForTesting calls do not change this write.
    return QtConcurrent::run(&m_io, [file, bytes, failing = m_failingStep] {
        // If keepDamagedCopy throws, the flag stays set and writePrivateFile is never reached. The
        // future fails, and the next save tries the copy again.
        if (file->damagedCopyPending) {
            keepDamagedCopy(file->path, QStringLiteral("hosts"));
            file->damagedCopyPending = false;
        }
        writePrivateFile(file->path, bytes, failing);
    });
}

} // namespace corvane
