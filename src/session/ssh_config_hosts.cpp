/*
 * Merges a saved host profile with the options read from the user's SSH configuration, and turns
 * the configuration's concrete aliases into new profiles. The functions share no state and take
 * everything as arguments. connectTargetFor lets each non-empty profile value win and fills the
 * rest from the options. profilesFromSshConfig skips aliases already saved. readUserSshConfig
 * loads the configuration on a pool thread.
 */
#include "session/ssh_config_hosts.h"

#include <QDir>
#include <QtConcurrent/QtConcurrentRun>
#include <QtGlobal>

namespace corvane {

SshConfigQuery sshConfigQueryFor(const HostProfile& profile, const QString& localUser,
                                 const QString& homeDir) {
    return SshConfigQuery{profile.host(), profile.username(), localUser, homeDir};
}

ConnectTarget connectTargetFor(const HostProfile& profile, const SshConfigOptions& options,
                               const QString& localUser) {
    ConnectTarget target;
    // HostName replaces the profile's host. An empty HostName falls back to the profile's host, so
    // the result is empty only if the profile's host is.
    target.host = options.hostName.value_or(profile.host());
    if (target.host.isEmpty())
        target.host = profile.host();
    // Port 22 on the profile counts as unset. For example, a profile on 22 with Port 2222 in the
    // configuration gives 2222, while a profile on 2200 gives 2200.
    target.port = profile.port() != 22 ? profile.port() : options.port.value_or(22);
    // The user falls back from the profile, to the configuration's User, to the local user.
    target.username = !profile.username().isEmpty() ? profile.username() : options.user.value_or(localUser);
    // A key file on the profile drops every configured IdentityFile rather than adding to them.
    if (!profile.privateKeyPath().value_or(QString()).isEmpty())
        target.identityFiles.clear();
    else
        target.identityFiles = options.identityFiles;
    // Trimmed, so a field holding only spaces lets the configuration's value through.
    const QString ownJump = profile.proxyJump().value_or(QString()).trimmed();
    target.proxyJump = !ownJump.isEmpty() ? ownJump : options.proxyJump.value_or(QString());
    const QString ownCommand = profile.proxyCommand().value_or(QString()).trimmed();
    target.proxyCommand = !ownCommand.isEmpty() ? ownCommand : options.proxyCommand.value_or(QString());
    // 0 turns OpenSSH's keep-alive off; ours also finds a dead connection, so it stays on.
    if (options.serverAliveIntervalSeconds.value_or(0) > 0)
        target.keepAliveIntervalMs = *options.serverAliveIntervalSeconds * 1000;
    // Seconds become milliseconds. A zero, negative or absent value keeps the default.
    if (options.connectTimeoutSeconds.value_or(0) > 0)
        target.connectTimeoutMs = *options.connectTimeoutSeconds * 1000;
    return target;
}

QList<HostProfile> profilesFromSshConfig(const SshConfig& config, const QList<HostProfile>& saved,
                                         const QString& localUser, const QString& homeDir) {
    // An alias matching either a saved profile's name or its host is not imported again.
    auto alreadySaved = [&saved](const QString& alias) {
        for (const HostProfile& profile : saved) {
            if (profile.name().compare(alias, Qt::CaseInsensitive) == 0 ||
                profile.host().compare(alias, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    };
    QList<HostProfile> added;
    for (const QString& alias : config.concreteAliases()) {
        if (alreadySaved(alias))
            continue;
        // The query carries no user, since the new profile has none yet.
        const SshConfigOptions options =
            config.optionsFor(SshConfigQuery{alias, QString(), localUser, homeDir});
        HostProfileFields fields;
        fields.name = alias;
        fields.host = alias;
        fields.port = options.port.value_or(22);
        fields.username = options.user.value_or(localUser);
        if (!options.identityFiles.isEmpty()) {
            fields.authKind = AuthKind::privateKey;
            // Only the first IdentityFile becomes the profile's key.
            fields.privateKeyPath = options.identityFiles.first();
        }
        added.append(HostProfile::create(fields));
    }
    return added;
}

QFuture<SshConfig> readUserSshConfig(const QString& homeDir) {
    // homeDir is captured by value, so the task holds its own copy after this returns.
    return QtConcurrent::run([homeDir] { return SshConfig::load(userSshConfigPath(homeDir), homeDir); });
}

// Falls back from USER, to LOGNAME, to the home folder's last path component. For example,
// /home/user with both variables unset gives "user".
QString localUserName() {
    QString name = qEnvironmentVariable("USER");
    if (name.isEmpty())
        name = qEnvironmentVariable("LOGNAME");
    if (name.isEmpty())
        name = QDir::home().dirName();
    return name;
}

} // namespace corvane
