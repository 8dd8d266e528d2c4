#pragma once
// Reading OpenSSH's client configuration (~/.ssh/config) for the options Corvane uses.
//
// The file is a list of `Keyword value` (or `Keyword=value`) lines in blocks started by
// `Host patterns…` or `Match criteria…`; lines before the first block apply to every host.
// For each option the first value from a block that applies wins; IdentityFile values add
// up. `Include` reads further files in place (relative names under ~/.ssh, wildcards
// allowed), within bounds: kMaxIncludeDepth levels, kMaxFiles files and kMaxTotalBytes in
// all; a file that is already being read (it includes itself, directly or through others)
// is passed over. Reading touches the disk and may be slow: callers do it off the UI
// thread. `Match` understands `all`, `host`, `originalhost`, `user` and `localuser`, each
// optionally negated with `!`; a block with any other criterion never applies, so `exec`
// never runs anything. Unknown keywords and damaged lines are passed over.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// The options of one host as the configuration gives them; none where it is silent.
struct SshConfigOptions {
    std::optional<QString> hostName; // %h and %% expanded
    std::optional<QString> user;
    std::optional<int> port;
    // In file order; ~, %d, %u, %h, %r, %p and %% expanded, relative names under the home
    // folder.
    QStringList identityFiles;
    // "none" in the file gives an empty string: explicitly no jump host / proxy command.
    std::optional<QString> proxyJump;
    std::optional<QString> proxyCommand; // as written (its tokens are for the connection)
    std::optional<int> serverAliveIntervalSeconds;
    std::optional<int> connectTimeoutSeconds;
};

// Who is asking: the names the tokens and Match criteria refer to.
struct SshConfigQuery {
    QString alias;      // the host as the user gave it
    QString remoteUser; // the user the profile names; empty when it names none
    QString localUser;
    QString homeDir;
};

class SshConfig {
public:
    static constexpr int kMaxIncludeDepth = 16;
    // Files read in all, the first one included; more includes are passed over.
    static constexpr int kMaxFiles = 256;
    // One file larger than this is not a configuration file.
    static constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;
    // Bytes read in all; a file that would pass it is not read.
    static constexpr qint64 kMaxTotalBytes = 8 * 1024 * 1024;

    // Reads `path` and the files it includes; a missing or unreadable file is an empty
    // configuration.
    static SshConfig load(const QString& path, const QString& homeDir);
    // Same, from text; Include names are taken relative to <homeDir>/.ssh.
    static SshConfig parse(const QByteArray& text, const QString& homeDir);

    SshConfigOptions optionsFor(const SshConfigQuery& query) const;

    // The Host patterns that name one host each (no wildcard, no negation), in file order,
    // each once.
    QStringList concreteAliases() const;

    // What reading took: the files read (the first one included) and their bytes, and
    // whether a bound left includes unread.
    int filesRead() const { return m_filesRead; }
    qint64 bytesRead() const { return m_bytesRead; }
    bool boundReached() const { return m_boundReached; }

private:
    struct Option {
        QByteArray keyword; // lower case
        QStringList args;
    };
    struct Block {
        enum class Kind { everyHost, host, match };
        Kind kind = Kind::everyHost;
        QList<QByteArray> hostPatterns; // Host: lower case
        QStringList hostPatternsAsWritten;
        QStringList matchArgs; // Match: criteria and their values, as written
        QList<Option> options;
    };

    // The files being read, outermost first (canonical paths).
    using IncludeStack = QStringList;
    void readText(const QByteArray& text, const QString& homeDir, IncludeStack& stack);
    void readIncluded(const QStringList& names, const QString& homeDir, IncludeStack& stack);
    // The file's bytes when it fits the bounds (counted); none otherwise.
    std::optional<QByteArray> readFile(const QString& path);
    bool applies(const Block& block, const SshConfigQuery& query, const QString& user) const;

    QList<Block> m_blocks;
    int m_filesRead = 0;
    qint64 m_bytesRead = 0;
    bool m_boundReached = false;
};

// <home>/.ssh/config
QString userSshConfigPath(const QString& homeDir);

} // namespace corvane
