#include "session/session_controller.h"

#include "services/host_store.h"
#include "session/jump_chain.h"
#include "session/ssh_config_hosts.h"
#include "ssh/private_keys.h"
#include "ssh/sftp_client.h"
#include "ssh/ssh_session.h"
#include "ssh/ssh_tunnel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>

// Debug output is off unless enabled, e.g. QT_LOGGING_RULES="corvane.session.debug=true".
Q_LOGGING_CATEGORY(lcSession, "corvane.session", QtInfoMsg)

namespace corvane {

namespace {

const QString kUtf8Locale = QStringLiteral("C.UTF-8");

// The environment requested for the shell: the host's own variables, then a UTF-8 locale
// (LANG and LC_ALL) only when they name no locale at all: a LANG or LC_* the user set
// must not be overridden by an added LC_ALL.
EnvironmentVars shellEnvironment(const HostProfile& profile) {
    EnvironmentVars env = profile.environment();
    if (!profile.preferUtf8Locale())
        return env;
    const bool namesALocale = std::any_of(env.cbegin(), env.cend(), [](const auto& pair) {
        return pair.first == QLatin1String("LANG") || pair.first.startsWith(QLatin1String("LC_"));
    });
    if (!namesALocale) {
        env.append({QStringLiteral("LANG"), kUtf8Locale});
        env.append({QStringLiteral("LC_ALL"), kUtf8Locale});
    }
    return env;
}

const QString kCancelled = QStringLiteral("Authentication cancelled.");

// What reading the key file gave: its keys, or that a (better) passphrase is needed.
struct KeyFileRead {
    std::vector<PrivateKey> keys;
    bool passphraseNeeded = false;
};

// Reads and parses the key file; runs on a pool thread (decrypting a key takes a while).
// An encrypted key without a passphrase, or with a wrong one, asks for one unless this was
// the last try: then the parser's error stands.
KeyFileRead loadKeyFile(const QString& keyPath, const std::optional<QString>& passphrase, bool lastTry) {
    QFile file(keyPath);
    if (!file.open(QIODevice::ReadOnly))
        throw SshError(QStringLiteral("Cannot open key file %1: %2").arg(keyPath, file.errorString()));
    const QString text = QString::fromUtf8(file.readAll());
    const bool encrypted = privateKeyNeedsPassphrase(text);
    if (encrypted && !passphrase && !lastTry)
        return {{}, true};
    try {
        return {parsePrivateKeys(text, passphrase), false};
    } catch (const SshError&) {
        if (!encrypted || lastTry)
            throw;
        return {{}, true};
    }
}

// The key files offered when the profile names none (~/.ssh/config's IdentityFile entries,
// else the user's default key files), in the order they are offered: those that exist and open
// without a passphrase (an encrypted one would need a question nobody asked for; it is
// skipped, as is a file that cannot be read). Runs on a pool thread.
std::vector<PrivateKey> loadDefaultKeys(const QStringList& paths) {
    std::vector<PrivateKey> keys;
    for (const QString& path : paths) {
        QFile file(path);
        if (!file.exists() || !file.open(QIODevice::ReadOnly))
            continue;
        try {
            for (PrivateKey& key : parsePrivateKeys(QString::fromUtf8(file.readAll()), std::nullopt))
                keys.push_back(std::move(key));
        } catch (const SshError& error) {
            qCDebug(lcSession).noquote() << "default key" << file.fileName() << "skipped:" << error.message();
        }
    }
    return keys;
}

// The error text of a finished future that failed; nullopt when it succeeded.
template <typename T> std::optional<QString> failureOf(QFuture<T> future) {
    try {
        future.waitForFinished(); // rethrows a stored exception
        if (future.isCanceled())
            return QStringLiteral("Operation canceled");
        return std::nullopt;
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace

SessionController::SessionController(HostProfile profile, HostStore& store, QObject* parent)
    : QObject(parent), m_profile(std::move(profile)), m_store(store) {}

SessionController::~SessionController() {
    close();
}

void SessionController::setKnownHostsFiles(QString corvaneFile, QString userFile) {
    m_knownHostsFile = std::move(corvaneFile);
    m_userKnownHostsFile = std::move(userFile);
}

void SessionController::setNetworkTimings(int connectTimeoutMs, int keepAliveIntervalMs) {
    m_connectTimeoutMs = connectTimeoutMs;
    m_keepAliveIntervalMs = keepAliveIntervalMs;
}

void SessionController::close() {
    if (m_closed)
        return;
    report(HostSessionState::disconnected);
    m_closed = true;
    *m_alive = false;
    closeConnection();
}

void SessionController::closeConnection() {
    // The SFTP client goes first, then the session, which closes its shell before the
    // connection. A client still opening is closed with them.
    if (m_sftp)
        m_sftp->close();
    delete m_sftp;
    m_sftp = nullptr;
    delete m_sftpPending;
    delete m_session;
    m_session = nullptr;
}

void SessionController::reconnect() {
    if (!canReconnect())
        return;
    emit reconnecting();
    if (m_closed)
        return; // a receiver closed the tab instead
    // Whatever the ended attempt still has on its way is dropped.
    *m_alive = false;
    m_alive = std::make_shared<bool>(true);
    closeConnection();
    m_sftpError.reset();
    m_connectionError.reset();
    m_changedHostKey.reset();
    m_sftpOpening = false;
    m_shellOpen = false;
    m_hostKeyPending = false;
    m_authPending = false;
    m_savePassword = false;
    m_passphrasePending = false;
    m_passphrasesTyped = 0;
    m_savePassphrase = false;
    m_attemptEnded = false;
    m_started = false;
    emit sftpChanged();
    start();
}

void SessionController::report(HostSessionState state) {
    if (!m_closed)
        emit stateChanged(state);
}

// ---- connecting --------------------------------------------------------------------------

void SessionController::start() {
    if (m_started || m_closed)
        return;
    m_started = true;
    report(HostSessionState::connecting);
    const HostProfile profile = m_profile;
    // ~/.ssh/config fills in what the profile leaves open. It is read once per connection
    // attempt, so edits to it count from the next one, and on a pool thread: it may include
    // other files or lie on a slow disk.
    const QString home = QDir::homePath();
    const QString localUser = localUserName();
    // The waits below may outlive this object, or end after close(). Their continuations run
    // on the UI thread through the application object and check the liveness token first.
    QObject* ui = QCoreApplication::instance();
    const std::weak_ptr<bool> token = m_alive;
    m_credentialsRead =
        readUserSshConfig(home)
            .then(ui,
                  [this, token, profile, home, localUser](const SshConfig& config) {
                      const auto live = token.lock();
                      if (!live || !*live)
                          return QtFuture::makeReadyFuture();
                      m_target = connectTargetFor(
                          profile, config.optionsFor(sshConfigQueryFor(profile, localUser, home)), localUser);
                      return readCredentials(profile);
                  })
            .unwrap()
            .onFailed(ui, [this, token](const std::exception& error) {
                const auto live = token.lock();
                if (live && *live)
                    failConnection(QString::fromUtf8(error.what()));
            });
}

QFuture<void> SessionController::readCredentials(const HostProfile& profile) {
    QObject* ui = QCoreApplication::instance();
    const std::weak_ptr<bool> token = m_alive;
    auto alive = [token] {
        const auto live = token.lock();
        return live && *live;
    };
    auto fail = [this, alive](const std::exception& error) {
        if (alive())
            failConnection(QString::fromUtf8(error.what()));
    };

    // The agent and the default key files (when the profile names no key of its own).
    const bool agentAndDefaultKeys = profile.useAgentAndDefaultKeys();
    const QString keyPath =
        profile.authKind() == AuthKind::privateKey ? profile.privateKeyPath().value_or(QString()) : QString();
    // ~/.ssh/config's IdentityFile entries stand in for the default files, as in OpenSSH.
    QStringList fallbackKeyFiles = keyPath.isEmpty() ? m_target.identityFiles : QStringList();
    if (fallbackKeyFiles.isEmpty() && agentAndDefaultKeys && keyPath.isEmpty()) {
        const QString folder = QDir::homePath() + QStringLiteral("/.ssh/");
        for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"})
            fallbackKeyFiles.append(folder + QLatin1String(name));
    }
    const bool defaultKeys = !fallbackKeyFiles.isEmpty();
    if (agentAndDefaultKeys)
        m_agentSocketPath = qEnvironmentVariable("SSH_AUTH_SOCK");
    auto connectWith = [this, alive](const Credentials& credentials) {
        if (alive())
            startSession(credentials);
    };

    if (profile.authKind() == AuthKind::password) {
        return m_store.readPassword(profile.id())
            .then(QtFuture::Launch::Async,
                  [fallbackKeyFiles](const std::optional<QString>& password) {
                      return Credentials{password, {}, loadDefaultKeys(fallbackKeyFiles)};
                  })
            .then(ui, connectWith)
            .onFailed(ui, fail);
    }
    if (keyPath.isEmpty()) {
        if (!defaultKeys) {
            startSession({});
            return QtFuture::makeReadyFuture();
        }
        return QtConcurrent::run([fallbackKeyFiles] {
                   return Credentials{std::nullopt, {}, loadDefaultKeys(fallbackKeyFiles)};
               })
            .then(ui, connectWith)
            .onFailed(ui, fail);
    }
    return m_store.readKeyPassphraseFor(profile.id(), keyPath)
        .then(ui,
              [this, alive, keyPath](const std::optional<QString>& passphrase) {
                  if (alive())
                      readKey(keyPath, passphrase, false);
              })
        .onFailed(ui, fail);
}

void SessionController::readKey(const QString& keyPath, std::optional<QString> passphrase, bool typed) {
    QObject* ui = QCoreApplication::instance();
    const std::weak_ptr<bool> token = m_alive;
    auto alive = [token] {
        const auto live = token.lock();
        return live && *live;
    };
    const bool lastTry = typed && m_passphrasesTyped >= kPassphraseTries;
    const bool retry = passphrase.has_value();
    m_credentialsRead = QtConcurrent::run([keyPath, passphrase, lastTry] {
                            return loadKeyFile(keyPath, passphrase, lastTry);
                        })
                            .then(ui,
                                  [this, alive, keyPath, passphrase, typed, retry](const KeyFileRead& read) {
                                      if (!alive())
                                          return;
                                      if (read.passphraseNeeded) {
                                          m_passphrasePending = true;
                                          m_passphraseKeyPath = keyPath;
                                          emit passphraseQuestion(keyPath, retry);
                                          return;
                                      }
                                      if (typed && m_savePassphrase)
                                          savePassphrase(*passphrase);
                                      startSession(Credentials{std::nullopt, read.keys, {}});
                                  })
                            .onFailed(ui, [this, alive](const std::exception& error) {
                                if (alive())
                                    failConnection(QString::fromUtf8(error.what()));
                            });
}

void SessionController::answerPassphrase(std::optional<QString> passphrase, bool save) {
    if (m_closed || !m_passphrasePending)
        return;
    m_passphrasePending = false;
    if (!passphrase) {
        failConnection(kCancelled);
        return;
    }
    ++m_passphrasesTyped;
    m_savePassphrase = save;
    readKey(m_passphraseKeyPath, std::move(passphrase), true);
}

void SessionController::savePassphrase(const QString& passphrase) {
    m_store.writeKeyPassphrase(m_profile.id(), passphrase)
        .onFailed(this, [this](const std::exception& error) {
            if (!m_closed)
                emit notice(QStringLiteral("Passphrase not saved: ") + QString::fromUtf8(error.what()));
        });
}

void SessionController::startSession(Credentials credentials) {
    if (m_closed)
        return;
    const HostProfile& p = m_profile;
    emit output(QStringLiteral("\033[91mConnecting to %1@%2:%3...\033[0m\r\n")
                    .arg(m_target.username, m_target.host)
                    .arg(m_target.port)
                    .toUtf8());

    SshConnectParams params;
    params.host = m_target.host;
    params.port = m_target.port;
    params.username = m_target.username;
    params.keepAliveIntervalMs = m_target.keepAliveIntervalMs;
    params.password = std::move(credentials.password);
    params.agentForwarding = p.agentForwarding() && !credentials.keys.empty();
    const bool keysLoaded = !credentials.keys.empty();
    params.identities = std::move(credentials.keys);
    params.defaultIdentities = std::move(credentials.defaultKeys);
    params.agentSocketPath = m_agentSocketPath;
    params.interactiveAuth = true;
    params.environment = shellEnvironment(p);
    params.columns = m_columns;
    params.rows = m_rows;
    params.knownHostsPath = m_knownHostsFile;
    params.userKnownHostsPath = m_userKnownHostsFile;
    params.connectTimeoutMs = m_connectTimeoutMs.value_or(m_target.connectTimeoutMs);
    params.keepAliveIntervalMs = m_keepAliveIntervalMs.value_or(m_target.keepAliveIntervalMs);
    params.proxyCommand = m_target.proxyCommand;

    const JumpChain chain = parseJumpChain(m_target.proxyJump, m_store.hosts());
    if (!chain.error.isEmpty()) {
        failConnection(chain.error);
        return;
    }
    if (chain.hops.empty()) {
        connectSession(params, keysLoaded);
        return;
    }
    // Saved hosts among the hops bring their own secrets and keys, read as the session's own.
    QList<QFuture<SshConnectParams>> hops;
    for (const JumpHop& hop : chain.hops)
        hops << jumpHostParams(hop, params);
    QObject* ui = QCoreApplication::instance();
    const std::weak_ptr<bool> token = m_alive;
    QtFuture::whenAll(hops.begin(), hops.end())
        .then(ui, [this, token, params, keysLoaded](const QList<QFuture<SshConnectParams>>& results) mutable {
            const auto live = token.lock();
            if (!live || !*live)
                return;
            for (const QFuture<SshConnectParams>& result : results) {
                if (const std::optional<QString> error = failureOf(result)) {
                    failConnection(*error);
                    return;
                }
                params.jumpHosts.push_back(result.result());
            }
            connectSession(params, keysLoaded);
        });
}

QFuture<SshConnectParams> SessionController::jumpHostParams(const JumpHop& hop,
                                                            const SshConnectParams& session) {
    SshConnectParams params;
    params.host = hop.host;
    params.port = hop.port.value_or(22);
    params.knownHostsPath = session.knownHostsPath;
    params.userKnownHostsPath = session.userKnownHostsPath;
    params.connectTimeoutMs = session.connectTimeoutMs;
    params.keepAliveIntervalMs = session.keepAliveIntervalMs;
    params.interactiveAuth = session.interactiveAuth;
    if (!hop.savedHost) {
        // Written as an address: the session's own user and keys, agent and default keys
        // (never its password, which belongs to another server).
        params.username = hop.user.isEmpty() ? session.username : hop.user;
        params.identities = session.identities;
        params.agentSocketPath = session.agentSocketPath;
        params.defaultIdentities = session.defaultIdentities;
        return QtFuture::makeReadyFuture(params);
    }
    const HostProfile& saved = *hop.savedHost;
    params.username = saved.username();
    if (saved.useAgentAndDefaultKeys()) {
        params.agentSocketPath = qEnvironmentVariable("SSH_AUTH_SOCK");
        params.defaultIdentities = session.defaultIdentities;
    }
    const QString name = hostPortText(params.host, params.port);
    auto named = [name](const std::exception& error) -> SshConnectParams {
        throw SshError(QStringLiteral("Jump host %1: %2").arg(name, QString::fromUtf8(error.what())));
    };
    if (saved.authKind() == AuthKind::password) {
        return m_store.readPassword(saved.id())
            .then([params](const std::optional<QString>& password) mutable {
                params.password = password;
                return params;
            })
            .onFailed(named);
    }
    const QString keyPath = saved.privateKeyPath().value_or(QString());
    if (keyPath.isEmpty())
        return QtFuture::makeReadyFuture(params);
    return m_store.readKeyPassphraseFor(saved.id(), keyPath)
        .then(QtFuture::Launch::Async,
              [params, keyPath](const std::optional<QString>& passphrase) mutable {
                  // No questions for a hop's key: its passphrase must be stored.
                  params.identities = loadKeyFile(keyPath, passphrase, true).keys;
                  return params;
              })
        .onFailed(named);
}

void SessionController::connectSession(const SshConnectParams& sessionParams, bool keysLoaded) {
    if (m_closed)
        return;
    SshConnectParams params = sessionParams;
    params.openShell = !m_forwardingOnly;
    m_session = new SshSession(this);
    if (m_forwardingOnly) {
        connect(m_session, &SshSession::authenticated, this, [this] { report(HostSessionState::connected); });
    }
    connect(m_session, &SshSession::hostKeyDecisionNeeded, this, [this](const HostKeyInfo& info) {
        m_hostKeyPending = true;
        emit hostKeyQuestion(info);
    });
    connect(m_session, &SshSession::hostKeyChanged, this,
            [this](const HostKeyInfo& offered) { m_changedHostKey = offered; });
    connect(m_session, &SshSession::authQuestion, this, [this](const AuthQuestion& question) {
        m_authPending = true;
        emit authQuestion(question);
    });
    connect(m_session, &SshSession::passwordAccepted, this, &SessionController::savePassword);
    connect(m_session, &SshSession::environmentRefused, this, [this] {
        emit notice(QStringLiteral("Server rejected environment variables — connected without them."));
    });
    connect(m_session, &SshSession::shellOpened, this, [this, keysLoaded] { onShellOpened(keysLoaded); });
    connect(m_session, &SshSession::standardOutput, this, &SessionController::output);
    connect(m_session, &SshSession::standardError, this, &SessionController::output);
    connect(m_session, &SshSession::connectionLost, this, [this](const QString& error) {
        if (m_closed)
            return;
        if (!m_connectionError)
            m_connectionError = error;
        emit output((QStringLiteral("\r\n\033[31m") + error + QStringLiteral("\033[0m")).toUtf8());
        if (m_forwardingOnly) {
            // No shell ends after it: the attempt ends here.
            m_attemptEnded = true;
            report(HostSessionState::disconnected);
        }
    });
    connect(m_session, &SshSession::shellEnded, this, [this] {
        if (m_closed)
            return;
        m_attemptEnded = true;
        report(HostSessionState::disconnected);
        emit output("\r\n\033[33m[Session closed]\033[0m\r\n");
    });
    connect(m_session, &SshSession::failed, this, &SessionController::failConnection);
    m_session->start(params);
    emit sessionStarted();
}

void SessionController::answerHostKey(bool trust) {
    if (m_closed || !m_session || !m_hostKeyPending)
        return;
    m_hostKeyPending = false;
    m_session->answerHostKey(trust);
}

void SessionController::answerAuth(std::optional<QStringList> answers, bool save) {
    if (m_closed || !m_session || !m_authPending)
        return;
    m_authPending = false;
    // The box ticked once in this connection keeps the password that logs in.
    m_savePassword = m_savePassword || (answers && save);
    m_session->answerAuth(std::move(answers));
}

void SessionController::savePassword(const QString& password) {
    if (m_closed || !m_savePassword || password.isEmpty())
        return;
    // The login goes on; only remembering the password failed, which the user is told.
    m_passwordSaved =
        m_store.writePassword(m_profile.id(), password).onFailed(this, [this](const std::exception& error) {
            if (!m_closed)
                emit notice(QStringLiteral("Password not saved: ") + QString::fromUtf8(error.what()));
        });
}

void SessionController::onShellOpened(bool keysLoaded) {
    if (m_closed)
        return;
    m_shellOpen = true;
    // The view may have been laid out while no shell existed: the pty request carried the
    // size of that moment, so bring the server up to date.
    m_session->resize(m_columns, m_rows, 0, 0);
    emit shellOpened();
    report(HostSessionState::connected);
    scheduleStartupCommand();
    scheduleNoticesAfterConnect(keysLoaded);
}

void SessionController::scheduleNoticesAfterConnect(bool keysLoaded) {
    const HostProfile profile = m_profile;
    QTimer::singleShot(0, this, [this, profile, keysLoaded] {
        if (m_closed)
            return;
        QStringList notices;
        if (profile.agentForwarding() && !keysLoaded)
            notices << QStringLiteral("Agent forwarding needs a loaded private key — skipped.");
        for (const QString& text : notices)
            emit notice(text);
    });
}

void SessionController::scheduleStartupCommand() {
    const QString command = m_profile.startupCommand().value_or(QString()).trimmed();
    if (command.isEmpty())
        return;
    QPointer<SshSession> shell = m_session;
    QTimer::singleShot(kStartupCommandDelayMs, this, [this, shell, command] {
        // Straight to the shell: not through the emulator or the paste normalisation.
        if (!m_closed && shell && shell == m_session)
            shell->write((command + QLatin1Char('\n')).toUtf8());
    });
}

void SessionController::failConnection(const QString& error) {
    // The error texts of the connection never hold a secret.
    qCDebug(lcSession).noquote() << "connection to" << m_profile.host() << "failed:" << error;
    if (m_closed)
        return;
    if (!m_connectionError)
        m_connectionError = error;
    m_attemptEnded = true;
    report(HostSessionState::failed);
    // An SFTP channel that failed first only knew that the connection was gone.
    if (m_sftpError && m_sftpError != m_connectionError) {
        m_sftpError = m_connectionError;
        emit sftpChanged();
    }
    emit output(
        (QStringLiteral("\r\n\033[31mConnection failed: ") + error + QStringLiteral("\033[0m\r\n")).toUtf8());
}

// ---- the shell ---------------------------------------------------------------------------

void SessionController::write(const QByteArray& bytes) {
    // Keys typed after the shell ended go to the ended channel, which drops them.
    if (!m_session || !m_shellOpen)
        return;
    m_session->write(bytes);
}

void SessionController::resizeTerminal(int columns, int rows, int pixelWidth, int pixelHeight) {
    m_columns = columns;
    m_rows = rows;
    if (m_session && m_shellOpen)
        m_session->resize(columns, rows, pixelWidth, pixelHeight);
}

// ---- SFTP --------------------------------------------------------------------------------

void SessionController::ensureSftp() {
    if (m_closed || m_sftp || m_sftpOpening)
        return;
    if (m_connectionError) {
        // Nothing can open over a failed connection: say why it failed.
        m_sftpError = m_connectionError;
        emit sftpChanged();
        return;
    }
    if (!m_session)
        return;
    openSftp();
}

void SessionController::onSftpChannelLost(SftpClient* lost) {
    // Only the channel ended: a new one over the same connection. A lost connection ends the
    // attempt instead, and reconnect() rebuilds everything.
    if (m_closed || lost != m_sftp || m_sftpOpening || m_connectionError || m_attemptEnded || !m_session)
        return;
    qCDebug(lcSession).noquote() << "SFTP channel to" << m_profile.host() << "lost; opening a new one";
    openSftp();
}

void SessionController::openSftp() {
    m_sftpOpening = true;
    m_sftpError.reset();
    emit sftpChanged();
    auto* client = new SftpClient(m_session, this);
    m_sftpPending = client;
    // The watcher is the client's child: nothing runs once the client is gone (close() and
    // reconnect() delete it before its result can arrive).
    auto* watcher = new QFutureWatcher<void>(client);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, client] {
        watcher->deleteLater();
        if (m_closed)
            return;
        const std::optional<QString> error = failureOf(watcher->future());
        m_sftpOpening = false;
        m_sftpPending = nullptr;
        // The client whose channel was lost, when this one takes its place.
        SftpClient* const replaced = m_sftp;
        if (!error) {
            m_sftp = client;
            connect(client, &SftpClient::channelLost, this, [this, client] { onSftpChannelLost(client); });
        } else if (replaced && m_connectionError) {
            // The connection went down with the old channel: its loss is what the views show,
            // as when no new channel was tried.
            client->close();
            client->deleteLater();
            emit sftpChanged();
            return;
        } else {
            qCDebug(lcSession).noquote()
                << "SFTP for" << m_profile.host() << "could not be opened:" << *error;
            // The channel only learns that the connection is gone; the connection knows why.
            m_sftpError = m_connectionError ? m_connectionError : error;
            m_sftp = nullptr;
            client->close();
            client->deleteLater();
        }
        emit sftpChanged();
        // Views held the old client until sftpChanged(); it goes once they have let go.
        if (replaced)
            replaced->deleteLater();
    });
    watcher->setFuture(client->opened());
}

} // namespace corvane
