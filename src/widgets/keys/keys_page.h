#pragma once
// The Keys page of the rail: the SSH keys (generate, import, and per key copy, export,
// rename and delete) and the trusted host keys (remove from the program's own file). The
// key store and the known-hosts list hold the rules; this page draws them and asks.
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace corvane {

class FileDialogs;
class HostStore;
class KeyStore;
class KnownHostsList;
struct KeyEntry;
struct KnownHostRow;

class KeysPage : public QWidget {
    Q_OBJECT
public:
    KeysPage(KeyStore& keys, KnownHostsList& knownHosts, HostStore& hosts, FileDialogs& dialogs,
             QWidget* parent = nullptr);

    // Redraws both lists from the store and the files.
    void refresh();
    // The last message the page showed (a result or an error).
    QString status() const;

    void openGenerateDialog();
    void importKey();

private:
    QWidget* keyRow(const KeyEntry& key);
    QWidget* knownHostRow(const KnownHostRow& row);
    void confirmDelete(const KeyEntry& key);
    void rename(const KeyEntry& key);
    void exportPublicKey(const KeyEntry& key);
    void importWithPassphrase(const QString& path, bool retry);
    void showStatus(const QString& text);

    KeyStore& m_keys;
    KnownHostsList& m_knownHosts;
    HostStore& m_hosts;
    FileDialogs& m_dialogs;
    QVBoxLayout* m_keyRows;
    QVBoxLayout* m_hostRows;
    QLabel* m_status;
};

} // namespace corvane
