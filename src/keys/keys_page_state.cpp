/*
 * Turns the key list, the known host rows and the saved host profiles into view rows for the Keys
 * page, each with a title, a details line and the actions it allows. Entries are moved into their
 * rows, which is why the constructor takes its lists by value. The saved hosts are kept as install
 * targets and to find the hosts that name a key's private file, which feeds the delete question.
 */
#include "keys/keys_page_state.h"

#include <QDir>

namespace corvane {

KeysPageState::KeysPageState(QList<KeyEntry> keys, QList<KnownHostRow> knownHosts,
                             QList<HostProfile> savedHosts)
    : m_savedHosts(std::move(savedHosts)) {
    for (KeyEntry& key : keys) {
        KeyRowView row;
        row.title = key.inUserSshFolder ? key.label + QStringLiteral(" · in ~/.ssh") : key.label;
        // An Ed25519 key of 256 bits gives "ED25519 256 · SHA256:...", and " · comment" is added
        // when the key has one.
        row.details = QStringLiteral("%1 %2 · %3").arg(key.keyType).arg(key.bits).arg(key.fingerprint);
        if (!key.comment.isEmpty())
            row.details += QStringLiteral(" · ") + key.comment;
        // ~/.ssh keys are only listed, so renaming and deleting are off for them.
        row.canRename = !key.inUserSshFolder;
        row.canDelete = !key.inUserSshFolder;
        // Installing needs both a saved host and a public key line.
        row.canInstall = !m_savedHosts.isEmpty() && !key.publicKeyLine.isEmpty();
        row.key = std::move(key);
        m_keyRows.append(row);
    }
    for (KnownHostRow& entry : knownHosts) {
        KnownHostRowView row;
        // A hashed host field cannot show its name.
        const QString name = entry.hashed ? QStringLiteral("(hashed name)") : entry.host;
        row.title = QStringLiteral("%1 port %2").arg(name).arg(entry.port);
        if (entry.inUserFile)
            row.title += QStringLiteral(" · ~/.ssh/known_hosts, read-only");
        row.details = QStringLiteral("%1 · %2").arg(entry.keyType, entry.fingerprint);
        row.canRemove = !entry.inUserFile;
        row.row = std::move(entry);
        m_hostRows.append(row);
    }
}

QString KeysPageState::keysPlaceholder() const {
    return m_keyRows.isEmpty() ? QStringLiteral("No keys yet: generate one or import a key file.")
                               : QString();
}

QString KeysPageState::knownHostsPlaceholder() const {
    return m_hostRows.isEmpty() ? QStringLiteral("No host keys recorded yet.") : QString();
}

QStringList KeysPageState::hostsUsing(const KeyEntry& key) const {
    QStringList users;
    // Paths are compared after cleanPath, and hosts without a private key path are skipped.
    const QString keyPath = QDir::cleanPath(key.privateKeyPath);
    for (const HostProfile& host : m_savedHosts) {
        const std::optional<QString> path = host.privateKeyPath();
        if (path && QDir::cleanPath(*path) == keyPath)
            users << host.name();
    }
    return users;
}

QString KeysPageState::deleteConfirmation(const KeyEntry& key) const {
    QString text = QStringLiteral("Delete the key “%1”? This cannot be undone.").arg(key.label);
    const QStringList users = hostsUsing(key);
    if (!users.isEmpty())
        text +=
            QStringLiteral("\n\nSaved hosts that log in with it:\n• ") + users.join(QStringLiteral("\n• "));
    return text;
}

} // namespace corvane
