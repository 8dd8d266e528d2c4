/*
 * Drives one key installation over a SessionController it owns. The controller's host-key,
 * password and passphrase questions are answered through dialogs over m_over, a started session
 * asks for SFTP, and the first usable SFTP client starts installPublicKey(). Every outcome goes
 * through finish(), which reports once, closes the connection and schedules deletion; m_installing
 * and m_done keep later signals from starting a second install or sending a second report.
 */
#include "widgets/keys/key_install_run.h"

#include "keys/key_installer.h"
#include "session/session_controller.h"
#include "ssh/sftp_client.h"
#include "widgets/session/auth_dialogs.h"
#include "widgets/session/host_session_panel.h"

namespace corvane {

namespace {

// The saved host as the connection sees it: everything but the startup command, which
// belongs to a terminal.
HostProfile withoutStartupCommand(const HostProfile& host) {
    HostProfileFields fields = host.fields();
    fields.startupCommand.reset();
    // Rebuilt from the stored fields under the same id, so the controller still refers to the
    // saved host.
    return HostProfile::fromStored(host.id(), fields, false);
}

} // namespace

KeyInstallRun::KeyInstallRun(KeyEntry key, const HostProfile& host, HostStore& store, QWidget* over)
    : QObject(over), m_key(std::move(key)), m_hostName(host.name()), m_over(over),
      m_controller(new SessionController(withoutStartupCommand(host), store, this)),
      m_hostKeyPrompt(showHostKeyDialog) {
    connect(m_controller, &SessionController::hostKeyQuestion, this, [this](const HostKeyInfo& info) {
        // With the widget gone there is nothing to show the question over, so the key is refused.
        if (!m_over) {
            m_controller->answerHostKey(false);
            return;
        }
        // The answer can arrive after the run is deleted; the guarded pointer drops it then
        // instead of reaching a destroyed controller.
        QPointer<KeyInstallRun> run = this;
        m_hostKeyPrompt(m_over, info, [run](bool trust) {
            if (run)
                run->m_controller->answerHostKey(trust);
        });
    });
    connect(m_controller, &SessionController::authQuestion, this, [this](const AuthQuestion& question) {
        QPointer<KeyInstallRun> run = this;
        showAuthDialog(m_over, AuthPromptForm::forQuestion(question),
                       [run](std::optional<QStringList> answers, bool save) {
                           if (run)
                               run->m_controller->answerAuth(std::move(answers), save);
                       });
    });
    connect(m_controller, &SessionController::passphraseQuestion, this,
            [this](const QString& keyPath, bool retry) {
                QPointer<KeyInstallRun> run = this;
                showAuthDialog(m_over, AuthPromptForm::forPassphrase(keyPath, retry),
                               [run](std::optional<QStringList> answers, bool save) {
                                   if (!run)
                                       return;
                                   // A cancelled or empty answer is passed on as no passphrase and
                                   // is never saved.
                                   if (answers && !answers->isEmpty())
                                       run->m_controller->answerPassphrase(answers->first(), save);
                                   else
                                       run->m_controller->answerPassphrase(std::nullopt, false);
                               });
            });
    // SFTP is requested only once the session is up; the result comes back through sftpChanged.
    connect(m_controller, &SessionController::sessionStarted, m_controller, &SessionController::ensureSftp);
    connect(m_controller, &SessionController::sftpChanged, this, &KeyInstallRun::onSftpChanged);
    connect(m_controller, &SessionController::stateChanged, this, [this](HostSessionState state) {
        // Once installing, failures are left to the install's own callbacks; before that, the
        // connection error (or "connection failed" when there is none) ends the run as not
        // installed.
        if (state == HostSessionState::failed && !m_installing)
            finish(QStringLiteral("Could not install on %1: %2")
                       .arg(m_hostName,
                            m_controller->connectionError().value_or(QStringLiteral("connection failed"))),
                   false);
    });
}

KeyInstallRun::~KeyInstallRun() {
    // Set first so that signals raised while closing cannot reach finish() and emit finished()
    // from an object being destroyed.
    m_done = true;
    m_controller->close();
}

void KeyInstallRun::setKnownHostsFiles(const QString& corvaneFile, const QString& userFile) {
    m_controller->setKnownHostsFiles(corvaneFile, userFile);
}

void KeyInstallRun::start() {
    m_controller->start();
}

void KeyInstallRun::onSftpChanged() {
    if (m_done || m_installing)
        return;
    SftpClient* sftp = m_controller->sftpClient();
    if (!sftp) {
        // No client and no error means SFTP is still starting, so the run waits for the next
        // change.
        if (const std::optional<QString>& error = m_controller->sftpError())
            finish(QStringLiteral("Could not install on %1: %2").arg(m_hostName, *error), false);
        return;
    }
    m_installing = true;
    // Both continuations take this as their context, so neither runs once the run has been
    // destroyed.
    installPublicKey(*sftp, m_key.publicKeyLine)
        .then(this, [this](KeyInstallResult result) { finish(keyInstallMessage(result, m_hostName), true); })
        .onFailed(this, [this](const std::exception& error) {
            finish(QStringLiteral("Could not install on %1: %2")
                       .arg(m_hostName, QString::fromUtf8(error.what())),
                   false);
        });
}

void KeyInstallRun::finish(const QString& message, bool installed) {
    // A second call, such as a connection failure arriving after the install already reported, is
    // dropped.
    if (m_done)
        return;
    m_done = true;
    // Emitted before the connection closes and the object is deleted; deleteLater waits until
    // control returns to the event loop, so receivers still see a live run.
    emit finished(message, installed);
    m_controller->close();
    deleteLater();
}

} // namespace corvane
