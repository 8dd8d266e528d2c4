/*
 * Turns a comma-separated jump list into hops. Each trimmed entry is first matched against the
 * trimmed names of the saved hosts. Only an entry that matches no saved host is parsed as an
 * address. parseAddress splits out user, host and port and rejects malformed parts. Entries that
 * fail are left out of the hops, and only the first failure's text goes into the error.
 */
#include "session/jump_chain.h"

#include <algorithm>

namespace corvane {

namespace {

std::optional<int> parsePort(const QString& text) {
    bool ok = false;
    // Both checks are needed: toInt alone would accept a leading sign. For example, +22 fails the
    // digit scan, 2222 passes, and 70000 fails the range.
    const int port = text.toInt(&ok);
    const bool digitsOnly =
        !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar ch) { return ch.isDigit(); });
    if (!ok || !digitsOnly || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

bool plausibleHost(const QString& host) {
    return !host.isEmpty() && std::none_of(host.cbegin(), host.cend(), [](QChar ch) {
        return ch.isSpace() || ch == QLatin1Char('/') || ch == QLatin1Char('@') || ch == QLatin1Char('[') ||
               ch == QLatin1Char(']') || ch.category() == QChar::Other_Control;
    });
}

// `[user@]host[:port]`; false when the entry is not of that form.
bool parseAddress(const QString& entry, JumpHop& hop) {
    QString rest = entry;
    // The last @ splits the user from the host, so a@b@host gives the user a@b.
    const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        hop.user = rest.left(at);
        rest = rest.mid(at + 1);
        if (hop.user.isEmpty() || std::any_of(hop.user.cbegin(), hop.user.cend(), [](QChar ch) {
                return ch.isSpace() || ch.category() == QChar::Other_Control;
            }))
            return false;
    }
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        hop.host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':')) || !(hop.port = parsePort(after.mid(1))))
                return false;
        }
    } else if (rest.count(QLatin1Char(':')) == 1) {
        const qsizetype colon = rest.indexOf(QLatin1Char(':'));
        hop.host = rest.left(colon);
        if (!(hop.port = parsePort(rest.mid(colon + 1))))
            return false;
    } else {
        hop.host = rest; // a name, or an IPv6 address without a port
    }
    // Checked in every branch; for example, [] leaves an empty host and fails here.
    return plausibleHost(hop.host);
}

} // namespace

JumpChain parseJumpChain(const QString& text, const QList<HostProfile>& savedHosts) {
    JumpChain chain;
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QString entry = part.trimmed();
        if (entry.isEmpty())
            continue;
        JumpHop hop;
        hop.entry = entry;
        const auto saved =
            std::find_if(savedHosts.cbegin(), savedHosts.cend(),
                         [&](const HostProfile& profile) { return profile.name().trimmed() == entry; });
        if (saved != savedHosts.cend()) {
            hop.savedHost = *saved;
            hop.user = saved->username();
            hop.host = saved->host();
            hop.port = saved->port();
        } else if (!parseAddress(entry, hop)) {
            QString shown = entry;
            // Control characters are stripped before the entry is shown in the message.
            shown.removeIf([](QChar ch) { return ch.category() == QChar::Other_Control; });
            // Only the first failure is reported; later bad entries are still skipped.
            if (chain.error.isEmpty())
                chain.error =
                    QStringLiteral("Jump host \u201c%1\u201d is neither a saved host nor user@host:port")
                        .arg(shown);
            continue;
        }
        chain.hops.push_back(std::move(hop));
    }
    return chain;
}

} // namespace corvane
