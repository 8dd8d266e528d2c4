#pragma once
// The host editor's form and decisions, without pixels: what the fields hold when the
// sheet opens, the texts that depend on a new or an existing host, the checks and notices
// of a save, and the profile and secrets handed to the host store. HostEditorSheet draws
// this state and forwards the user's edits to it.
#include "models/host_profile.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace corvane {

class FileDialogs;
class HostStore;

// Environment text, one KEY=value per line, to variables in the order each key first
// appears (a repeated key takes its last value). Blank lines, lines starting with "#",
// lines without "=" and lines starting with "=" are dropped.
EnvironmentVars parseEnvText(const QString& text);
// Variables to KEY=value lines, without a final newline; empty for no variables.
QString envMapToText(const EnvironmentVars& vars);

// Everything the user can change in the editor.
struct HostEditorForm {
    QString name;
    QString host;
    QString port = QStringLiteral("22");
    QString user;
    QString password;
    QString keyPassphrase;
    QString parentGroup;
    QString tags;
    QString startupCommand;
    QString proxyJump;
    QString proxyCommand;
    QString environment;

    AuthKind authKind = AuthKind::password;
    std::optional<QString> privateKeyPath;
    bool passwordHidden = true;
    QString vaultLabel = QStringLiteral("personal");
    QString backspaceMode = QStringLiteral("default");
    bool agentForwarding = false;
    bool useAgentAndDefaultKeys = true;
    bool preferUtf8Locale = true;
    bool preferMosh = false;

    // The form of a profile being edited; secrets are never read back into it.
    static HostEditorForm fromProfile(const HostProfile& profile);
};

// What a save hands to HostStore::upsertHost.
struct HostSaveRequest {
    HostProfile profile;
    std::optional<QString> password;
    std::optional<QString> keyPassphrase;
    bool clearPassword = false;
    bool clearKeyPassphrase = false;
};

// The outcome of checking a form: either a refusal (a notice, nothing saved) or a request,
// possibly with informational notices to show before it is carried out.
struct HostSavePlan {
    std::optional<QString> refusal;
    QStringList notices;
    std::optional<HostSaveRequest> request;
};

// Checks the form in order (address and user name, port, key file) and builds the
// profile and the store's four arguments. For an existing host the id stays; a blank
// parent group, startup command, jump host or proxy command removes the saved value.
HostSavePlan planHostSave(const HostEditorForm& form, const std::optional<HostProfile>& existing);

// The port text as the editor reads it: trimmed, a decimal integer with an optional sign;
// anything else (the empty text too) is 22. Values beyond int come back clamped so that
// the range check refuses them.
qint64 readPortText(const QString& text);

class HostEditorBody : public QObject {
    Q_OBJECT
public:
    static QString addressAndUserRequiredNotice() {
        return QStringLiteral("Address and username are required.");
    }
    static QString invalidPortNotice() { return QStringLiteral("Invalid port."); }
    static QString chooseKeyNotice() { return QStringLiteral("Choose a private key file."); }
    static QString moshNotice() {
        return QStringLiteral("Mosh is not available yet — connection will use SSH.");
    }
    static QString sharingNotice() { return QStringLiteral("Host sharing is not available in this build."); }
    static QString saveFailedPrefix() { return QStringLiteral("Could not save host: "); }
    static QString chooseKeyText() { return QStringLiteral("+ Choose private key file"); }
    static QString pickKeyTitle() { return QStringLiteral("Select private key"); }

    HostEditorBody(HostStore& store, std::optional<HostProfile> existing, QObject* parent = nullptr);

    HostStore& store() const { return m_store; }
    const std::optional<HostProfile>& existing() const { return m_existing; }
    bool isNewHost() const { return !m_existing.has_value(); }

    // The form; edits of the texts go straight in, choices through the setters below so
    // that the sheet redraws.
    HostEditorForm& form() { return m_form; }
    const HostEditorForm& form() const { return m_form; }

    void setAuthKind(AuthKind kind);
    void setPasswordHidden(bool hidden);
    void togglePasswordHidden() { setPasswordHidden(!m_form.passwordHidden); }
    void setPrivateKeyPath(const QString& path);
    void setVaultLabel(const QString& vault);
    void setBackspaceMode(const QString& mode);
    void setAgentForwarding(bool on);
    void setUseAgentAndDefaultKeys(bool on);
    void setPreferUtf8Locale(bool on);
    void setPreferMosh(bool on);

    // Texts that depend on a new or an existing host and on the chosen key.
    QString title() const;
    QString saveButtonText() const;
    QString passwordLabel() const;
    QString keyPassphraseLabel() const;
    // The chosen key file's full path, or "+ Choose private key file".
    QString keyButtonText() const;

    // Runs the save: checks, notices, then upsertHost. Completes with true once the host
    // is stored (saved() has been emitted), with false when a check refused the form, the
    // store failed (a notice says why), or a save was already running or had already
    // succeeded (the press is ignored).
    QFuture<bool> save();
    bool isSaving() const { return m_saving; }
    // The host as stored by a successful save; none before.
    const std::optional<HostProfile>& storedProfile() const { return m_storedProfile; }

    // "Share this host": only a notice.
    void shareHost();

    // Asks for a private-key file; a picked path becomes the chosen key, a cancelled dialog
    // changes nothing. Completes once the dialog has answered.
    QFuture<void> pickKey(QWidget* dialogParent, FileDialogs& dialogs);

signals:
    // Something shown changed (a choice, the key path, the saving state).
    void changed();
    // A notice for the window's message bar (4 seconds).
    void notice(const QString& text);
    // The host is stored: the sheet closes if it is still open. For a new host the button
    // read "Connect": whoever opened the editor opens a session on storedProfile().
    void saved();

private:
    HostStore& m_store;
    std::optional<HostProfile> m_existing;
    HostEditorForm m_form;
    bool m_saving = false;
    bool m_stored = false;
    std::optional<HostProfile> m_storedProfile;
};

} // namespace corvane
