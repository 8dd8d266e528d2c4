#pragma once
// One "Install on host…": a connection to a saved host made as a session tab makes it
// (SessionController: the same host-key question, password and passphrase prompts, shown over
// the given widget), its SFTP client, and installPublicKey(). The profile's startup command
// is not run. finished() tells what was done, or why it failed in the server's words; then
// the connection is closed and the run deletes itself.
#include "keys/key_store.h"
#include "models/host_profile.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace corvane {

class HostStore;
class SessionController;
struct HostKeyInfo;

class KeyInstallRun : public QObject {
    Q_OBJECT
public:
    // Asks whether to trust a host key seen for the first time; the default shows the
    // session's dialog.
    using HostKeyPrompt = std::function<void(QWidget* over, const HostKeyInfo&, std::function<void(bool)>)>;

    KeyInstallRun(KeyEntry key, const HostProfile& host, HostStore& store, QWidget* over);
    ~KeyInstallRun() override;

    void setKnownHostsFiles(const QString& corvaneFile, const QString& userFile);
    void setHostKeyPrompt(HostKeyPrompt prompt) { m_hostKeyPrompt = std::move(prompt); }
    void start();

signals:
    // "Installed on web-1: added to ~/.ssh/authorized_keys.", "Already installed on web-1."
    // or "Could not install on web-1: <why>".
    void finished(const QString& message, bool installed);

private:
    void onSftpChanged();
    void finish(const QString& message, bool installed);

    KeyEntry m_key;
    QString m_hostName;
    QPointer<QWidget> m_over;
    SessionController* m_controller;
    HostKeyPrompt m_hostKeyPrompt;
    bool m_installing = false;
    bool m_done = false;
};

} // namespace corvane
