/*
 * Turns the command line into a LaunchRequest, writes a parsed link back as text, and picks the
 * host profile a link opens. parseLaunchArguments handles the options and hands any other single
 * argument to parseHostLink. parseHostLink checks the link in a fixed order: length, scheme, a
 * scan for forbidden characters, then user, host, port and path. The first check that fails
 * returns a LaunchParse with no request and a one-line reason. toUrl writes the form parseHostLink
 * reads, and savedHostForLink or temporaryHostForLink turn the parsed link into the profile to
 * open.
 */
#include "launch/launch_request.h"

#include <QHostAddress>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>
#include <string_view>

namespace corvane {

namespace {

// Lengths are counted in UTF-16 units of the text as written, before any percent-decoding.
constexpr qsizetype kMaxLinkLength = 2048;
constexpr qsizetype kMaxHostLength = 253;
constexpr qsizetype kMaxUserLength = 255;

// Returns 0 to 15 for one hex digit in either case, and -1 for anything else, so percentDecode
// refuses "%G1".
int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// "%XX" sequences to bytes, then UTF-8 to text; none for a stray "%" or bytes that are
// not UTF-8.
std::optional<QString> percentDecode(QStringView raw) {
    // Characters written literally pass through as their UTF-8 bytes and mix with the decoded %XX
    // bytes: "caf%C3%A9" gives the bytes 63 61 66 C3 A9, which decode to "café".
    const QByteArray encoded = raw.toUtf8();
    QByteArray bytes;
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            bytes.append(encoded[i]);
            continue;
        }
        // Two characters must follow the "%". For "ab%4", i is 2 and the size is 4, so 2 + 2 >= 4
        // refuses it.
        if (i + 2 >= encoded.size())
            return std::nullopt;
        const int high = hexValue(QLatin1Char(encoded[i + 1]));
        const int low = hexValue(QLatin1Char(encoded[i + 2]));
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.append(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // A stateless decoder with an error check makes a byte sequence that is not UTF-8, such as a
    // lone "%FF", fail the whole decode instead of turning into a replacement character.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Format characters, such as the direction marks that reorder displayed text, count as control
// characters here, along with the line and paragraph separators.
bool isControl(char32_t u) {
    const auto category = QChar::category(u);
    return category == QChar::Other_Control || category == QChar::Other_Format ||
           category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
}

bool hasControl(const QString& text) {
    // toUcs4 tests characters outside the Basic Multilingual Plane as whole code points, not as
    // surrogate halves.
    const QList<uint> codePoints = text.toUcs4();
    return std::any_of(codePoints.cbegin(), codePoints.cend(), [](uint u) { return isControl(u); });
}

// Characters a shell gives a meaning to, and the separators of a link.
bool isShellOrLinkSpecial(char32_t u) {
    // Only ASCII is tested, so non-ASCII letters pass. "/" and ":" are included because they
    // separate the parts of a link.
    static constexpr std::string_view special = "!\"#$&'()*;<>?[\\]^`{|}~/:";
    return u < 0x80 && special.find(static_cast<char>(u)) != std::string_view::npos;
}

// Runs on the decoded name, so encoding does not get around it: "%2Dx" decodes to "-x" and is
// refused for its leading "-".
std::optional<QString> checkUser(const QString& user) {
    if (user.isEmpty())
        return QStringLiteral("the user name in the link is empty");
    if (user.size() > kMaxUserLength)
        return QStringLiteral("the user name in the link is too long");
    if (user.startsWith(QLatin1Char('-')))
        return QStringLiteral("the user name in the link begins with \"-\"");
    for (const uint u : user.toUcs4()) {
        if (isControl(u))
            return QStringLiteral("the user name in the link holds a control character");
        if (QChar::isSpace(u))
            return QStringLiteral("the user name in the link holds a space");
        if (isShellOrLinkSpecial(u))
            return QStringLiteral("the user name in the link holds the character \"%1\"").arg(QChar(u));
    }
    return std::nullopt;
}

// Only ASCII letters, digits, "-", "." and "_" are allowed, so a name with non-ASCII letters is
// refused. A bracketed IPv6 address is checked by QHostAddress instead.
std::optional<QString> checkHostName(const QString& host) {
    if (host.isEmpty())
        return QStringLiteral("the link names no host");
    if (host.size() > kMaxHostLength)
        return QStringLiteral("the host name in the link is too long");
    if (host.startsWith(QLatin1Char('-')) || host.startsWith(QLatin1Char('.')))
        return QStringLiteral("the host name in the link begins with \"%1\"").arg(host[0]);
    for (const QChar c : host) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                             u == '-' || u == '.' || u == '_';
        if (!allowed)
            return QStringLiteral("the host name in the link holds a character no host name has");
    }
    return std::nullopt;
}

LaunchParse refuse(const QString& reason) {
    return {std::nullopt, reason};
}

} // namespace

LaunchParse parseHostLink(const QString& text) {
    if (text.size() > kMaxLinkLength)
        return refuse(QStringLiteral("the link is too long"));
    const qsizetype schemeEnd = text.indexOf(QLatin1String("://"));
    if (schemeEnd < 0)
        return refuse(QStringLiteral("expected an ssh:// or sftp:// link (see corvane --help)"));
    const QString scheme = text.left(schemeEnd).toLower();
    HostLink link;
    if (scheme == QLatin1String("ssh"))
        link.scheme = HostLink::Scheme::ssh;
    else if (scheme == QLatin1String("sftp"))
        link.scheme = HostLink::Scheme::sftp;
    else
        return refuse(QStringLiteral("only ssh:// and sftp:// links are opened"));

    // The scan covers the user, host, port and path alike. An encoded "%3F" is not a "?" here, but
    // checkUser still refuses it once decoded.
    const QStringView rest = QStringView(text).mid(schemeEnd + 3);
    for (const QChar c : rest) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f || isControl(c.unicode()))
            return refuse(QStringLiteral("the link holds a space or a control character"));
        if (c == QLatin1Char('?') || c == QLatin1Char('#'))
            return refuse(QStringLiteral("the link holds a query or a fragment (\"?\" or \"#\")"));
    }
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    const QStringView authority = slash < 0 ? rest : rest.left(slash);
    const QStringView rawPath = slash < 0 ? QStringView() : rest.mid(slash);

    // [user@]
    QStringView hostPort = authority;
    // Splitting at the last "@" and then searching the user part refuses any second "@": for
    // "a@b@h" the user part "a@b" still holds one.
    if (const qsizetype at = authority.lastIndexOf(QLatin1Char('@')); at >= 0) {
        const QStringView rawUser = authority.left(at);
        if (rawUser.contains(QLatin1Char('@')))
            return refuse(
                QStringLiteral("the link holds more than one \"@\"; write an @ in a user name as %40"));
        // A ":" here would start a password. An encoded "%3A" decodes to ":" and is then refused
        // by checkUser.
        if (rawUser.contains(QLatin1Char(':')))
            return refuse(QStringLiteral("the link holds a password; links may name the user only"));
        const std::optional<QString> user = percentDecode(rawUser);
        if (!user)
            return refuse(QStringLiteral("the user name in the link is not well percent-encoded"));
        if (const auto problem = checkUser(*user))
            return refuse(*problem);
        link.user = *user;
        hostPort = authority.mid(at + 1);
    }

    // host or [IPv6], then [:port]
    QStringView portText;
    bool hasPort = false;
    if (hostPort.startsWith(QLatin1Char('['))) {
        const qsizetype close = hostPort.indexOf(QLatin1Char(']'));
        if (close < 0)
            return refuse(QStringLiteral("the IPv6 address in the link lacks its \"]\""));
        const QString address = hostPort.mid(1, close - 1).toString();
        QHostAddress parsed;
        if (address.contains(QLatin1Char('%')) || !parsed.setAddress(address) ||
            parsed.protocol() != QAbstractSocket::IPv6Protocol)
            return refuse(QStringLiteral("the link holds no valid IPv6 address between \"[\" and \"]\""));
        link.host = address;
        const QStringView after = hostPort.mid(close + 1);
        // After "]" only ":port" may follow: "[::1]x" is refused.
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':')))
                return refuse(QStringLiteral("unexpected text after the IPv6 address in the link"));
            hasPort = true;
            portText = after.mid(1);
        }
    } else {
        // The first ":" ends the host. An unbracketed "::1" leaves an empty host, which is refused
        // as naming no host.
        const qsizetype colon = hostPort.indexOf(QLatin1Char(':'));
        link.host = (colon < 0 ? hostPort : hostPort.left(colon)).toString();
        if (colon >= 0) {
            hasPort = true;
            portText = hostPort.mid(colon + 1);
        }
        if (const auto problem = checkHostName(link.host))
            return refuse(*problem);
    }
    // Allowing only digits, at most five of them, keeps toInt from overflowing. The 0 that marks
    // bad text falls in the same range check as "0" and "65536": both are refused, and so is
    // "+22".
    if (hasPort && !portText.isEmpty()) { // "host:" means the default port
        const bool digits = std::all_of(portText.begin(), portText.end(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        });
        const int port = digits && portText.size() <= 5 ? portText.toInt() : 0;
        if (port < 1 || port > 65535)
            return refuse(QStringLiteral("the port in the link is not a number from 1 to 65535"));
        link.port = port;
    }

    // [/path]
    if (link.scheme == HostLink::Scheme::ssh) {
        // An empty path or a lone "/" is the only path an ssh link may carry.
        if (!rawPath.isEmpty() && rawPath != QLatin1String("/"))
            return refuse(QStringLiteral("an ssh:// link names no path; use sftp:// to open a folder"));
    } else if (!rawPath.isEmpty() && rawPath != QLatin1String("/")) {
        // Neither an empty path nor "/" sets remotePath, so the browser starts where it usually
        // does.
        std::optional<QString> path = percentDecode(rawPath);
        if (!path)
            return refuse(QStringLiteral("the path in the link is not well percent-encoded"));
        if (hasControl(*path) || path->contains(QChar(0)))
            return refuse(QStringLiteral("the path in the link holds a control character"));
        // Trailing slashes are trimmed but a lone "/" is kept: "/srv/www//" becomes "/srv/www".
        while (path->size() > 1 && path->endsWith(QLatin1Char('/')))
            path->chop(1);
        // "/~" and "/~/" (already trimmed to "/~") give "" for the login folder, and "/~/logs"
        // gives "logs".
        if (*path == QLatin1String("/~"))
            path = QString();
        else if (path->startsWith(QLatin1String("/~/")))
            path = path->mid(3);
        link.remotePath = *path;
    }
    return {LaunchRequest{LaunchRequest::Kind::open, link}, {}};
}

LaunchParse parseLaunchArguments(const QStringList& arguments) {
    // No arguments give a plain start, with the default kind start and an empty link.
    if (arguments.isEmpty())
        return {LaunchRequest{}, {}};
    if (arguments.size() > 1)
        return refuse(QStringLiteral("expected at most one argument (see corvane --help)"));
    const QString& argument = arguments.first();
    if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
        return {LaunchRequest{LaunchRequest::Kind::help, {}}, {}};
    if (argument == QLatin1String("--version"))
        return {LaunchRequest{LaunchRequest::Kind::version, {}}, {}};
    // Any other argument that begins with "-" is refused rather than read as a link.
    if (argument.startsWith(QLatin1Char('-')))
        return refuse(QStringLiteral("unknown option (see corvane --help)"));
    return parseHostLink(argument);
}

// toUrl reverses the path mapping of parseHostLink: "" becomes "/~" and "logs" becomes "/~/logs",
// which parse back to "" and "logs". The user is fully percent-encoded, so an "@" becomes %40. In
// the path only "/" and "~" stay unencoded.
QString HostLink::toUrl() const {
    QString url = scheme == Scheme::ssh ? QStringLiteral("ssh://") : QStringLiteral("sftp://");
    if (user)
        url += QString::fromLatin1(QUrl::toPercentEncoding(*user)) + QLatin1Char('@');
    // Only an IPv6 host holds ":", so this puts back the brackets that parsing removed.
    url += host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    if (port)
        url += QLatin1Char(':') + QString::number(*port);
    if (remotePath) {
        const QString path = remotePath->startsWith(QLatin1Char('/')) ? *remotePath
                             : remotePath->isEmpty()                  ? QStringLiteral("/~")
                                                                      : QStringLiteral("/~/") + *remotePath;
        url += QString::fromLatin1(QUrl::toPercentEncoding(path, "/~"));
    }
    return url;
}

QString launchVersionText() {
    // CORVANE_VERSION is joined to the text at compile time, so it must expand to a string
    // literal.
    return QStringLiteral("corvane " CORVANE_VERSION);
}

QString launchHelpText() {
    return QStringLiteral(
        "Usage: corvane [OPTION | LINK]\n"
        "A desktop SSH terminal and SFTP client.\n"
        "\n"
        "  ssh://[user@]host[:port]          open a terminal on the host\n"
        "  sftp://[user@]host[:port][/path]  open the host's files at path\n"
        "                                    (/~/path: below the login folder)\n"
        "  -h, --help                        show this help and exit\n"
        "      --version                     show the version and exit\n"
        "\n"
        "A saved host with the same host, port and user opens as saved; any other host opens\n"
        "for this run only and is not saved unless you save it in its editor. Without a port,\n"
        "22 (or the saved host's) is used. Write an @ in a user name as %40 and an IPv6\n"
        "address in brackets. Links come from anywhere, so a host or user name that begins\n"
        "with \"-\" or holds spaces, control characters or shell metacharacters is refused.\n"
        "When Corvane is already running, the link opens in its window.\n"
        "\n"
        "Exit status: 0 on success, 2 when the arguments cannot be used.\n");
}

// Host names are compared without regard to case, but users must match exactly. The port and user
// filter only when the link names them.
std::optional<HostProfile> savedHostForLink(const HostLink& link, const QList<HostProfile>& hosts) {
    QList<HostProfile> matches;
    for (const HostProfile& host : hosts) {
        if (host.host().compare(link.host, Qt::CaseInsensitive) != 0)
            continue;
        if (link.port && host.port() != *link.port)
            continue;
        if (link.user && host.username() != *link.user)
            continue;
        matches.append(host);
    }
    if (!link.port)
        std::stable_partition(matches.begin(), matches.end(),
                              [](const HostProfile& h) { return h.port() == 22; });
    if (matches.isEmpty())
        return std::nullopt;
    return matches.first();
}

HostProfile temporaryHostForLink(const HostLink& link) {
    HostProfileFields fields;
    fields.host = link.host;
    fields.port = link.port.value_or(22);
    fields.username = link.user.value_or(QString());
    // An IPv6 host is bracketed only when a port follows it: "::1" on port 2222 with user root is
    // named "root@[::1]:2222", and on port 22 just "root@::1".
    const QString shownHost = link.host.contains(QLatin1Char(':')) && fields.port != 22
                                  ? QLatin1Char('[') + link.host + QLatin1Char(']')
                                  : link.host;
    fields.name = (link.user ? *link.user + QLatin1Char('@') : QString()) + shownHost +
                  (fields.port != 22 ? QLatin1Char(':') + QString::number(fields.port) : QString());
    return HostProfile::create(fields);
}

} // namespace corvane
