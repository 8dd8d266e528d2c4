#pragma once
#include "models/host_profile.h"
#include "platform/secure_store.h"
#include "platform/ui/file_dialogs.h"

#include <QHash>
#include <QList>

#include <functional>

namespace corvane {
class HostStore;
}

namespace corvane::gallery {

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

// The Ports page empty and with rules in every state, the rule editor, and the question
// before a rule listens on every interface; rules are kept under `scratchDir`.
void shootPortsScreens(const Shoot& shoot, HostStore& hosts, const QString& scratchDir);

} // namespace corvane::gallery
