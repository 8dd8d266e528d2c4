#pragma once
#include "models/host_profile.h"
#include "platform/secure_store.h"
#include "platform/ui/file_dialogs.h"
#include "services/host_store.h"

#include <QEventLoop>
#include <QFuture>
#include <QFutureWatcher>
#include <QHash>
#include <QList>

#include <functional>

namespace corvane {
class HostStore;
class TerminalSettings;
} // namespace corvane

namespace corvane::gallery {

// Runs the event loop until the future has finished.
template <typename T> void wait(const QFuture<T>& future) {
    QFutureWatcher<T> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<T>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished())
        loop.exec();
}

// The gallery shows screens only and never reads secrets; it keeps them in memory so it
// runs without a desktop keyring.
class MemorySecureStore final : public SecureStore {
public:
    QFuture<std::optional<QString>> read(const QString& key) override;
    QFuture<void> write(const QString& key, const QString& value) override;
    QFuture<void> remove(const QString& key) override;
    // Off: stands for a desktop where no secure store runs.
    QFuture<bool> isAvailable() override { return QtFuture::makeReadyFuture(m_available); }
    void setAvailable(bool available) { m_available = available; }

private:
    QHash<QString, QString> m_values;
    bool m_available = true;
};

// Answers every file dialog with a fixed key path.
class ScriptedFileDialogs final : public FileDialogs {
public:
    QFuture<std::optional<QString>> openFile(QWidget*, const QString&) override {
        return QtFuture::makeReadyFuture(std::optional<QString>(QStringLiteral("/home/me/.ssh/id_ed25519")));
    }
    QFuture<std::optional<QStringList>> openFiles(QWidget*, const QString&) override {
        return QtFuture::makeReadyFuture(std::optional<QStringList>());
    }
    QFuture<std::optional<QString>> saveFile(QWidget*, const QString&, const QString&,
                                             const QString&) override {
        return QtFuture::makeReadyFuture(std::optional<QString>());
    }
};

QList<HostProfile> sampleHosts();

// Takes a picture of a widget under a name.
using Shoot = std::function<void(QWidget*, const QString&)>;

// The SFTP browser's screens; `sessionPanelOnSftpTab`, when given, is shot as the SFTP
// page of a session that has no connection yet.
void shootSftpScreens(const Shoot& shoot, FileDialogs& dialogs, QWidget* sessionPanelOnSftpTab);

// Points HOME and the app data folder at `folder`, so that nothing of the person rendering
// (keys, known hosts) shows up.
void useScratchHome(const QString& folder);
// Keys in the keys folder and in ~/.ssh, and host keys in both known_hosts files.
void addFixtureKeys(SecureStore& secrets);
// The Keys page and its dialogs over the fixture keys.
void shootKeysScreens(const Shoot& shoot, SecureStore& secrets, HostStore& hosts);
// The Ports page empty and with rules in every state, the rule editor, and the question
// before a rule listens on every interface; rules are kept under `scratchDir`.
void shootPortsScreens(const Shoot& shoot, HostStore& hosts, const QString& scratchDir);
// The Snippets page, its dialogs and the picker over a session of the first saved host;
// the snippets file lives in `folder`.
void shootSnippetScreens(const Shoot& shoot, HostStore& hosts, TerminalSettings& settings,
                         const QString& folder);

} // namespace corvane::gallery
