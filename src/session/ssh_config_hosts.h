#pragma once
// Where a profile's connection goes once ~/.ssh/config has had its say, and the profiles
// "Import from SSH config" creates.
//
// The profile's own values win; the configuration fills in where the profile is silent:
// its host is the alias the configuration's HostName translates, port 22 counts as no port,
// an empty user takes the configuration's User (else the local user), and the jump hosts
// and proxy command the profile leaves empty come from ProxyJump and ProxyCommand.
// ServerAliveInterval and ConnectTimeout set the keep-alive period and the connect timeout.
#include "models/host_profile.h"
#include "ssh/ssh_config_file.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

namespace corvane {

struct ConnectTarget {
    static constexpr int kDefaultKeepAliveMs = 10'000;
    static constexpr int kDefaultConnectTimeoutMs = 15'000;

    QString host;
    int port = 22;
    QString username;
    // The configuration's IdentityFile entries, offered when the profile names no key file
    // (in place of the default key files, as OpenSSH does).
    QStringList identityFiles;
    QString proxyJump;
    QString proxyCommand;
    int keepAliveIntervalMs = kDefaultKeepAliveMs;
    int connectTimeoutMs = kDefaultConnectTimeoutMs;
};

// The query the profile makes of the configuration.
SshConfigQuery sshConfigQueryFor(const HostProfile& profile, const QString& localUser,
                                 const QString& homeDir);

ConnectTarget connectTargetFor(const HostProfile& profile, const SshConfigOptions& options,
                               const QString& localUser);

// One new profile per concrete Host alias of `config` that no saved profile has as its name
// or its host (compared without case), in file order. Each is a password host (nothing
// stored, so the connection asks) named and addressed by its alias, with the configuration's
// user and port, or a key host when the configuration names an IdentityFile.
QList<HostProfile> profilesFromSshConfig(const SshConfig& config, const QList<HostProfile>& saved,
                                         const QString& localUser, const QString& homeDir);

// <homeDir>/.ssh/config and the files it includes, read on a pool thread (it may include
// many files or lie on a slow disk); the continuation checks that its receiver still lives.
QFuture<SshConfig> readUserSshConfig(const QString& homeDir);

// The login name of the user running Corvane.
QString localUserName();

} // namespace corvane
