#pragma once
// What the Keys page shows, without widgets: a row per key (the keys folder's, then those
// of ~/.ssh, read-only) and per recorded host key (the program's own file, then
// ~/.ssh/known_hosts, read-only), the actions each row offers, the texts of empty lists, and
// the question before deleting a key, which lists the saved hosts that log in with it.
#include "keys/key_store.h"
#include "keys/known_hosts_list.h"
#include "models/host_profile.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace corvane {

struct KeyRowView {
    KeyEntry key;
    QString title;   // "Laptop" or "id_ed25519 · in ~/.ssh"
    QString details; // "ED25519 256 · SHA256:... · me@laptop"
    bool canRename = false;
    bool canDelete = false;
    bool canInstall = false; // there is a saved host to install it on
};

struct KnownHostRowView {
    KnownHostRow row;
    QString title;   // "web-1 port 22" or "(hashed name) port 22 · ~/.ssh/known_hosts, read-only"
    QString details; // "ED25519 · SHA256:..."
    bool canRemove = false;
};

class KeysPageState {
public:
    KeysPageState(QList<KeyEntry> keys, QList<KnownHostRow> knownHosts, QList<HostProfile> savedHosts);

    const QList<KeyRowView>& keyRows() const { return m_keyRows; }
    const QList<KnownHostRowView>& knownHostRows() const { return m_hostRows; }
    // Shown in place of an empty list; empty while the list has rows.
    QString keysPlaceholder() const;
    QString knownHostsPlaceholder() const;

    // The saved hosts whose profile names `key`'s file (by name, in the hosts' order).
    QStringList hostsUsing(const KeyEntry& key) const;
    // The question before deleting `key`.
    QString deleteConfirmation(const KeyEntry& key) const;
    // The saved hosts a key can be installed on, in the hosts' order.
    const QList<HostProfile>& installTargets() const { return m_savedHosts; }

private:
    QList<KeyRowView> m_keyRows;
    QList<KnownHostRowView> m_hostRows;
    QList<HostProfile> m_savedHosts;
};

} // namespace corvane
