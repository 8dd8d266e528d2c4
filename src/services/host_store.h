#pragma once
// The saved hosts: the ordered profile list in memory, the hosts file on disk, and each
// host's password and key passphrase in the secure credential store.
//
// All operations start on the UI thread and finish through futures. File access runs on
// one private I/O thread in call order, so overlapping saves land in the order they were
// made and the file always ends holding the latest list. Failures of the secure store
// (SecureStoreError) or of the disk (StorageError) fail the returned future; the steps
// before the failing one stay done and no change is announced.
//
// On a desktop where no secure store runs, the store holds nothing: reading a secret finds
// none and deleting one succeeds, so hosts without a secret to write save as usual. Writing
// a secret fails there as anywhere the store refuses; it is never kept in plain text.
#include "models/host_profile.h"
#include "platform/secure_store.h"
#include "services/private_file.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QThreadPool>

#include <memory>
#include <optional>

namespace corvane {

class HostStore : public QObject {
    Q_OBJECT
public:
    HostStore(SecureStore& secrets, QString hostsFilePath, QObject* parent = nullptr);
    ~HostStore() override;

    // Replaces the list with what the hosts file gives (possibly nothing) and announces
    // the change. Never fails. A file that could be read only in part is copied aside
    // ("hosts.damaged-<timestamp>.json") before the next save replaces it.
    QFuture<void> load();

    // A copy of the list at the moment of the call.
    QList<HostProfile> hosts() const { return m_profiles; }

    QFuture<void> upsertHost(const HostProfile& profile, std::optional<QString> password,
                             std::optional<QString> keyPassphrase, bool clearPassword,
                             bool clearKeyPassphrase);
    QFuture<void> removeHost(const QString& id);

    QFuture<std::optional<QString>> readPassword(const QString& id);
    QFuture<std::optional<QString>> readKeyPassphrase(const QString& id);
    // Stores one secret of a host without touching its profile (an answer at connect time).
    QFuture<void> writePassword(const QString& id, const QString& password);
    QFuture<void> writeKeyPassphrase(const QString& id, const QString& passphrase);

    // The secure store the secrets live in (shared with the other stores of the program).
    SecureStore& secureStore() { return m_secrets; }

    // Whether secrets can be remembered on this desktop (a secure store runs).
    QFuture<bool> secureStoreAvailable() { return m_secrets.isAvailable(); }

    // Writes the current list to the hosts file, replacing it atomically.
    QFuture<void> persistProfiles();

    const QString& hostsFilePath() const { return m_hostsFilePath; }

    // The steps of replacing the hosts file: writing the temporary file next to it, and
    // renaming that over the old file. Tests name one to make every later save fail there
    // the way a full disk or a refused rename does; nullopt (the default) fails none.
    using FileStep = PrivateFileStep;
    void failFileStepForTesting(std::optional<FileStep> step) { m_failingStep = step; }

    static QString passwordKey(const QString& id) { return QStringLiteral("corvane_pwd_") + id; }
    static QString keyPassphraseKey(const QString& id) { return QStringLiteral("corvane_keypass_") + id; }
    // The passphrase of a key kept in the keys folder (by the key's id).
    static QString managedKeyPassphraseKey(const QString& keyId) {
        return QStringLiteral("corvane_keypass_key_") + keyId;
    }

    // The passphrase of the key file `keyPath` a host logs in with: for a key of the keys
    // folder its own stored passphrase when there is one, else the host's.
    QFuture<std::optional<QString>> readKeyPassphraseFor(const QString& hostId, const QString& keyPath);

signals:
    // Announced after every load, upsert and removal.
    void changed();

private:
    QFuture<void> updateSecret(const QString& key, const std::optional<QString>& value, bool clear);
    // remove and read of the secure store, where an absent store holds nothing.
    QFuture<void> removeSecret(const QString& key);
    QFuture<std::optional<QString>> readSecret(const QString& key);

    struct FileState;

    SecureStore& m_secrets;
    QString m_hostsFilePath;
    QList<HostProfile> m_profiles;
    std::shared_ptr<FileState> m_file; // touched only by tasks on m_io
    std::optional<FileStep> m_failingStep;
    QThreadPool m_io;
};

} // namespace corvane
