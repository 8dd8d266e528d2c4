#pragma once
// The Keys page of the rail: the SSH keys (generate, import, and per key copy, export,
// install on a saved host, rename and delete) and the trusted host keys (remove from the
// program's own file). KeysPageState says what the lists show and which actions each row
// offers; the key store, the known-hosts list and KeyInstallRun do the work; this page
// draws and asks.
#include "keys/keys_page_state.h"
#include "widgets/keys/key_install_run.h"

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace corvane {

class FileDialogs;
class HostStore;
class KeyStore;
class KnownHostsList;

class KeysPage : public QWidget {
    Q_OBJECT
public:
    KeysPage(KeyStore& keys, KnownHostsList& knownHosts, HostStore& hosts, FileDialogs& dialogs,
             QWidget* parent = nullptr);

    // Redraws both lists from the store and the files.
    void refresh();
    // The last message the page showed (a result or an error).
    QString status() const;
    // Shows a result or an error in the status line.
    void showStatus(const QString& text);

    void openGenerateDialog();
    void importKey();
    // What the page shows now (the store's keys, the files' host keys, the saved hosts).
    KeysPageState state() const;
    // Where installs ask about a host key seen for the first time; the default shows the
    // session's dialog.
    void setHostKeyPrompt(KeyInstallRun::HostKeyPrompt prompt) { m_hostKeyPrompt = std::move(prompt); }

private:
    QWidget* keyRow(const KeyRowView& view);
    QWidget* knownHostRow(const KnownHostRowView& view);
    // Asks which saved host to install `key` on, then installs it there.
    void chooseInstallHost(const KeyEntry& key);
    void installOn(const KeyEntry& key, const HostProfile& host);
    void confirmDelete(const KeyEntry& key);
    void rename(const KeyEntry& key);
    void exportPublicKey(const KeyEntry& key);
    void importWithPassphrase(const QString& path, bool retry);

    KeyStore& m_keys;
    KnownHostsList& m_knownHosts;
    HostStore& m_hosts;
    FileDialogs& m_dialogs;
    QVBoxLayout* m_keyRows;
    QVBoxLayout* m_hostRows;
    QLabel* m_status;
    KeyInstallRun::HostKeyPrompt m_hostKeyPrompt;
};

} // namespace corvane
