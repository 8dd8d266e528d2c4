/*
 * Parses OpenSSH client configuration text into an ordered list of blocks, each with its kind, its
 * Host patterns or Match criteria, and its option lines. readText builds the blocks. An Include
 * goes through readIncluded, which reads each matching file through readFile, where files and
 * bytes are counted against the bounds, and parses it in place. optionsFor walks the blocks in
 * file order and asks applies whether each one holds. It keeps the first value of each option and
 * expands IdentityFile paths once host, port and user are settled.
 */
#include "ssh/ssh_config_file.h"

#include "ssh/host_patterns.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace corvane {

namespace {

// Splits the arguments of a line: whitespace separates, double quotes group.
QStringList splitArguments(const QString& text) {
    // A quote toggles quoting and starts an argument without being kept: `a "b c" ""` gives a, b c
    // and an empty argument, and x"y z" gives xy z. An unclosed quote runs to the end of the line.
    QStringList args;
    QString current;
    bool quoted = false;
    bool inArg = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            inArg = true;
        } else if (!quoted && c.isSpace()) {
            if (inArg)
                args.append(current);
            current.clear();
            inArg = false;
        } else {
            current.append(c);
            inArg = true;
        }
    }
    if (inArg)
        args.append(current);
    return args;
}

// "Keyword value…" or "Keyword=value…": the keyword in lower case and the rest.
bool splitLine(const QString& line, QByteArray& keyword, QString& rest) {
    // The keyword ends at whitespace or '=', and one '=' after it is dropped, so "Port=22" and
    // "Port = 22" both give port and 22. A line starting with '=' has an empty keyword and is
    // skipped.
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
        return false;
    qsizetype end = 0;
    while (end < trimmed.size() && !trimmed[end].isSpace() && trimmed[end] != QLatin1Char('='))
        ++end;
    keyword = trimmed.left(end).toLower().toUtf8();
    rest = trimmed.mid(end).trimmed();
    if (rest.startsWith(QLatin1Char('=')))
        rest = rest.mid(1).trimmed();
    return !keyword.isEmpty();
}

// Replaces %X tokens from `tokens` and %% with %; an unknown token stays as written.
QString expandTokens(const QString& text, const QList<QPair<QChar, QString>>& tokens) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A % at the very end is kept. With h as srv, "%h:%%:%x" becomes "srv:%:%x".
        if (text[i] != QLatin1Char('%') || i + 1 >= text.size()) {
            out.append(text[i]);
            continue;
        }
        const QChar code = text[i + 1];
        if (code == QLatin1Char('%')) {
            out.append(QLatin1Char('%'));
            ++i;
            continue;
        }
        bool replaced = false;
        for (const auto& [token, value] : tokens) {
            if (token == code) {
                out.append(value);
                replaced = true;
                break;
            }
        }
        if (replaced)
            ++i;
        else
            out.append(text[i]);
    }
    return out;
}

QString expandTilde(const QString& path, const QString& homeDir) {
    if (path == QLatin1String("~"))
        return homeDir;
    if (path.startsWith(QLatin1String("~/")))
        return homeDir + path.mid(1);
    return path;
}

// Accepts 0 to max; anything else, non-numbers included, gives none. Callers decide about 0
// themselves.
std::optional<int> positiveNumber(const QString& text, int max) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < 0 || value > max)
        return std::nullopt;
    return value;
}

// Comma lists inside arguments are split and lower-cased: "A,b" and "c" give a, b and c.
QList<QByteArray> lowerPatterns(const QStringList& args) {
    QList<QByteArray> patterns;
    for (const QString& arg : args) {
        for (const QString& part : arg.split(QLatin1Char(','), Qt::SkipEmptyParts))
            patterns.append(part.toLower().toUtf8());
    }
    return patterns;
}

} // namespace

QString userSshConfigPath(const QString& homeDir) {
    return homeDir + QStringLiteral("/.ssh/config");
}

SshConfig SshConfig::load(const QString& path, const QString& homeDir) {
    SshConfig config;
    // readFile counts this first file. Its canonical path starts the include stack, so an Include
    // leading back to it is passed over. An unreadable file leaves no blocks.
    if (const std::optional<QByteArray> text = config.readFile(path)) {
        IncludeStack stack{QFileInfo(path).canonicalFilePath()};
        config.readText(*text, homeDir, stack);
    }
    return config;
}

SshConfig SshConfig::parse(const QByteArray& text, const QString& homeDir) {
    SshConfig config;
    // The text's size counts toward kMaxTotalBytes, but it is not counted as a file and is not on
    // the include stack.
    config.m_bytesRead = text.size();
    IncludeStack stack;
    config.readText(text, homeDir, stack);
    return config;
}

std::optional<QByteArray> SshConfig::readFile(const QString& path) {
    if (m_filesRead >= kMaxFiles) {
        m_boundReached = true;
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Read up to one byte past what may be taken: the size a file claims is not trusted (a
    // pipe or a device claims none, and may hand its bytes over in pieces).
    const qint64 allowed = std::min(kMaxFileBytes, kMaxTotalBytes - m_bytesRead);
    QByteArray text;
    while (text.size() <= allowed) {
        const QByteArray piece = file.read(allowed + 1 - text.size());
        if (piece.isEmpty())
            break; // the end, or an error
        text += piece;
    }
    // allowed is the smaller of the per-file bound and the bytes left in all. With 7 MiB already
    // read, allowed is 1 MiB, so a 1.5 MiB file fails and sets boundReached. A 5 MiB file with the
    // total far off fails too, but sets nothing.
    if (text.size() > allowed) {
        if (allowed < kMaxFileBytes)
            m_boundReached = true;
        return std::nullopt;
    }
    ++m_filesRead;
    m_bytesRead += text.size();
    return text;
}

void SshConfig::readIncluded(const QStringList& names, const QString& homeDir, IncludeStack& stack) {
    // The included lines belong to the block the Include stands in; the lines after it again
    // to that block, whatever blocks the included file started.
    const Block outer = m_blocks.last();
    for (const QString& name : names) {
        QString pattern = expandTilde(name, homeDir);
        if (QDir::isRelativePath(pattern))
            pattern = homeDir + QStringLiteral("/.ssh/") + pattern;
        const QFileInfo info(pattern);
        const QDir dir = info.dir();
        const QStringList files = dir.entryList({info.fileName()}, QDir::Files | QDir::Readable, QDir::Name);
        for (const QString& file : files) {
            const QString path = dir.filePath(file);
            const QString canonical = QFileInfo(path).canonicalFilePath();
            if (stack.contains(canonical))
                continue; // already being read: an include loop
            const std::optional<QByteArray> text = readFile(path);
            if (!text)
                continue;
            // Each included file starts in a block with the Include's conditions, so its lines
            // before any Host or Match fall under them.
            m_blocks.append(Block{outer.kind, outer.hostPatterns, {}, outer.matchArgs, {}});
            stack.append(canonical);
            readText(*text, homeDir, stack);
            stack.removeLast();
        }
    }
    m_blocks.append(Block{outer.kind, outer.hostPatterns, {}, outer.matchArgs, {}});
}

void SshConfig::readText(const QByteArray& text, const QString& homeDir, IncludeStack& stack) {
    // Lines before any Host or Match go into this first block, which applies to every host.
    if (m_blocks.isEmpty())
        m_blocks.append(Block{});
    for (const QByteArray& rawLine : text.split('\n')) {
        QByteArray keyword;
        QString rest;
        if (!splitLine(QString::fromUtf8(rawLine), keyword, rest))
            continue;
        const QStringList args = splitArguments(rest);
        if (keyword == "host") {
            Block block;
            block.kind = Block::Kind::host;
            block.hostPatterns = lowerPatterns(args);
            for (const QString& arg : args)
                block.hostPatternsAsWritten += arg.split(QLatin1Char(','), Qt::SkipEmptyParts);
            m_blocks.append(block);
        } else if (keyword == "match") {
            Block block;
            block.kind = Block::Kind::match;
            block.matchArgs = args;
            m_blocks.append(block);
        } else if (keyword == "include") {
            // The stack holds this file and the ones that include it.
            if (stack.size() > kMaxIncludeDepth) {
                m_boundReached = true;
                continue;
            }
            readIncluded(args, homeDir, stack);
        } else if (!args.isEmpty()) {
            m_blocks.last().options.append(Option{keyword, args});
        }
    }
}

bool SshConfig::applies(const Block& block, const SshConfigQuery& query, const QString& user) const {
    const QByteArray alias = query.alias.toLower().toUtf8();
    switch (block.kind) {
    case Block::Kind::everyHost:
        return true;
    case Block::Kind::host:
        return hostPatternListMatches(block.hostPatterns, alias);
    case Block::Kind::match:
        break;
    }
    // Every criterion must hold. One that needs a value but ends the list falls to the else
    // branch, and the block does not apply.
    if (block.matchArgs.isEmpty())
        return false;
    for (qsizetype i = 0; i < block.matchArgs.size(); ++i) {
        QString criterion = block.matchArgs[i].toLower();
        const bool negated = criterion.startsWith(QLatin1Char('!'));
        if (negated)
            criterion = criterion.mid(1);
        bool result = false;
        if (criterion == QLatin1String("all")) {
            result = true;
        } else if (i + 1 < block.matchArgs.size() &&
                   (criterion == QLatin1String("host") || criterion == QLatin1String("originalhost") ||
                    criterion == QLatin1String("user") || criterion == QLatin1String("localuser"))) {
            // host and originalhost both compare against the alias as the user gave it, not
            // against HostName.
            const QString& subject = criterion == QLatin1String("user")        ? user
                                     : criterion == QLatin1String("localuser") ? query.localUser
                                                                               : query.alias;
            // Host criteria compare lower-cased. user and localuser patterns are only split on
            // commas, so their case must match.
            const bool caseless = criterion.endsWith(QLatin1String("host"));
            const QByteArray name = (caseless ? subject.toLower() : subject).toUtf8();
            const QStringList values{block.matchArgs[++i]};
            result = hostPatternListMatches(
                caseless ? lowerPatterns(values) : QList<QByteArray>{values[0].toUtf8().split(',')}, name);
        } else {
            return false; // criteria not understood (exec, canonical, …) never apply
        }
        // A negated criterion fails the block when it matches: with "Match host a* !user root",
        // alias abc and user root, the second criterion gives false.
        if (result == negated)
            return false;
    }
    return true;
}

SshConfigOptions SshConfig::optionsFor(const SshConfigQuery& query) const {
    SshConfigOptions options;
    QStringList rawIdentityFiles;
    // The user for Match and %r is the profile's user, else a User value found so far, else the
    // local user; a Match user block after a User line therefore sees the configured user.
    auto currentUser = [&] {
        if (!query.remoteUser.isEmpty())
            return query.remoteUser;
        return options.user.value_or(query.localUser);
    };
    auto noneAsEmpty = [](const QStringList& args) {
        const QString value = args.join(QLatin1Char(' '));
        return value.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0 ? QString() : value;
    };
    for (const Block& block : m_blocks) {
        if (block.options.isEmpty() || !applies(block, query, currentUser()))
            continue;
        for (const Option& option : block.options) {
            const QString& first = option.args.first();
            // Each option is taken only while still unset, so the first applying block wins; all
            // IdentityFile values are collected.
            if (option.keyword == "hostname" && !options.hostName) {
                options.hostName = expandTokens(first, {{QLatin1Char('h'), query.alias}});
            } else if (option.keyword == "user" && !options.user) {
                options.user = first;
            } else if (option.keyword == "port" && !options.port) {
                // Port 0 or an invalid value is passed over, and a later block may still set the
                // port.
                if (const auto port = positiveNumber(first, 65535); port && *port > 0)
                    options.port = port;
            } else if (option.keyword == "identityfile") {
                rawIdentityFiles.append(first);
            } else if (option.keyword == "proxyjump" && !options.proxyJump) {
                options.proxyJump = noneAsEmpty(option.args);
            } else if (option.keyword == "proxycommand" && !options.proxyCommand) {
                options.proxyCommand = noneAsEmpty(option.args);
            } else if (option.keyword == "serveraliveinterval" && !options.serverAliveIntervalSeconds) {
                options.serverAliveIntervalSeconds = positiveNumber(first, 24 * 3600);
            } else if (option.keyword == "connecttimeout" && !options.connectTimeoutSeconds) {
                options.connectTimeoutSeconds = positiveNumber(first, 24 * 3600);
            }
        }
    }
    // Identity paths are expanded after all blocks, so %h, %p and %r use the final values: with
    // HostName srv, ~/.ssh/id_%h becomes <home>/.ssh/id_srv and keys/a becomes <home>/keys/a.
    // Duplicates are dropped.
    const QString host = options.hostName.value_or(query.alias);
    const QString port = QString::number(options.port.value_or(22));
    const QList<QPair<QChar, QString>> tokens{{QLatin1Char('d'), query.homeDir},
                                              {QLatin1Char('u'), query.localUser},
                                              {QLatin1Char('h'), host},
                                              {QLatin1Char('r'), currentUser()},
                                              {QLatin1Char('p'), port}};
    for (const QString& raw : rawIdentityFiles) {
        QString path = expandTokens(expandTilde(raw, query.homeDir), tokens);
        if (QDir::isRelativePath(path))
            path = query.homeDir + QLatin1Char('/') + path;
        if (!options.identityFiles.contains(path))
            options.identityFiles.append(path);
    }
    return options;
}

QStringList SshConfig::concreteAliases() const {
    QStringList aliases;
    for (const Block& block : m_blocks) {
        if (block.kind != Block::Kind::host)
            continue;
        for (const QString& alias : block.hostPatternsAsWritten) {
            // Only Host blocks count. An alias already listed in another case is skipped, and the
            // first spelling is kept.
            if (isConcreteHostPattern(alias.toUtf8()) && !aliases.contains(alias, Qt::CaseInsensitive))
                aliases.append(alias);
        }
    }
    return aliases;
}

} // namespace corvane
