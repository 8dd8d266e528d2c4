#include "session/session_controller.h"

#include "services/host_store.h"
#include "ssh/private_keys.h"
#include "ssh/sftp_client.h"
#include "ssh/ssh_session.h"

#include <QCoreApplication>
#include <QFile>
#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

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

// Reads and parses the key file; runs on a pool thread (decrypting a key takes a while).
std::vector<PrivateKey> loadKeyFile(const QString& keyPath, const std::optional<QString>& passphrase) {
    QFile file(keyPath);
    if (!file.open(QIODevice::ReadOnly))
        throw SshError(QStringLiteral("Cannot open key file %1: %2").arg(keyPath, file.errorString()));
    return parsePrivateKeys(QString::fromUtf8(file.readAll()), passphrase);
}

// The error text of a finished future that failed; nullopt when it succeeded.
std::optional<QString> failureOf(QFuture<void> future) {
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
    m_sftpOpening = false;
    m_shellOpen = false;
    m_hostKeyPending = false;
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
    // The waits below may outlive this object, or end after close(). Their continuations run
    // on the UI thread through the application object and check the liveness token first.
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

    if (profile.authKind() == AuthKind::password) {
        m_credentialsRead = m_store.readPassword(profile.id())
                                .then(ui,
                                      [this, alive](const std::optional<QString>& password) {
                                          if (alive())
                                              startSession(password, {});
                                      })
                                .onFailed(ui, fail);
        return;
    }
    const QString keyPath = profile.privateKeyPath().value_or(QString());
    if (keyPath.isEmpty()) {
        m_credentialsRead = QtFuture::makeReadyFuture();
        startSession(std::nullopt, {});
        return;
    }
    m_credentialsRead = m_store.readKeyPassphrase(profile.id())
                            .then(QtFuture::Launch::Async,
                                  [keyPath](const std::optional<QString>& passphrase) {
                                      return loadKeyFile(keyPath, passphrase);
                                  })
                            .then(ui,
                                  [this, alive](const std::vector<PrivateKey>& keys) {
                                      if (alive())
                                          startSession(std::nullopt, keys);
                                  })
                            .onFailed(ui, fail);
}

void SessionController::startSession(std::optional<QString> password, std::vector<PrivateKey> keys) {
    if (m_closed)
        return;
    const HostProfile& p = m_profile;
    emit output(QStringLiteral("\033[91mConnecting to %1@%2:%3...\033[0m\r\n")
                    .arg(p.username(), p.host())
                    .arg(p.port())
                    .toUtf8());

    SshConnectParams params;
    params.host = p.host();
    params.port = p.port();
    params.username = p.username();
    params.password = std::move(password);
    params.agentForwarding = p.agentForwarding() && !keys.empty();
    const bool keysLoaded = !keys.empty();
    params.identities = std::move(keys);
    params.environment = shellEnvironment(p);
    params.columns = m_columns;
    params.rows = m_rows;
    params.knownHostsPath = m_knownHostsFile;
    params.userKnownHostsPath = m_userKnownHostsFile;
    params.connectTimeoutMs = m_connectTimeoutMs.value_or(params.connectTimeoutMs);
    params.keepAliveIntervalMs = m_keepAliveIntervalMs.value_or(params.keepAliveIntervalMs);

    m_session = new SshSession(this);
    connect(m_session, &SshSession::hostKeyDecisionNeeded, this, [this](const HostKeyInfo& info) {
        m_hostKeyPending = true;
        emit hostKeyQuestion(info);
    });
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
        if (!profile.proxyJump().value_or(QString()).trimmed().isEmpty())
            notices << QStringLiteral("Jump host is saved but not applied yet — direct SSH only.");
        if (!profile.proxyCommand().value_or(QString()).trimmed().isEmpty())
            notices << QStringLiteral("Proxy command is saved but not applied yet.");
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
        if (!error) {
            m_sftp = client;
        } else {
            qCDebug(lcSession).noquote()
                << "SFTP for" << m_profile.host() << "could not be opened:" << *error;
            // The channel only learns that the connection is gone; the connection knows why.
            m_sftpError = m_connectionError ? m_connectionError : error;
            client->close();
            client->deleteLater();
        }
        emit sftpChanged();
    });
    watcher->setFuture(client->opened());
}

} // namespace corvane
