#pragma once
// A real OpenSSH ssh-agent for tests, listening on a socket in a private folder, and ssh-add
// of key files into it. The agent is stopped by the destructor.
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

namespace corvane::test {

class SshAgentProcess {
public:
    SshAgentProcess() {
        m_process.setProgram(QStringLiteral("ssh-agent"));
        m_process.setArguments({QStringLiteral("-D"), QStringLiteral("-a"), socketPath()});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        m_started = m_process.waitForStarted() &&
                    QTest::qWaitFor([this] { return QFileInfo::exists(socketPath()); }, 20000);
    }
    ~SshAgentProcess() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    SshAgentProcess(const SshAgentProcess&) = delete;
    SshAgentProcess& operator=(const SshAgentProcess&) = delete;

    bool started() const { return m_started; }
    QString socketPath() const { return m_dir.filePath(QStringLiteral("agent.sock")); }

    // ssh-add of an unencrypted private key file; true when the agent took it.
    bool add(const QString& keyPath) const {
        QProcess add;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SSH_AUTH_SOCK"), socketPath());
        add.setProcessEnvironment(env);
        add.start(QStringLiteral("ssh-add"), {QStringLiteral("-q"), keyPath});
        return add.waitForFinished(20000) && add.exitStatus() == QProcess::NormalExit && add.exitCode() == 0;
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    bool m_started = false;
};

} // namespace corvane::test
