#pragma once
// What the command line asks for: the help text, the version, or a host to open from an
// ssh:// or sftp:// link. Links come from anywhere (a web page, a chat message), so the
// parser accepts only what a real host name, user name and port can hold and refuses the
// rest with a one-line reason. The host and user end up in an SSH connection, never in a
// shell, but a leading "-", a control character, a space or a shell metacharacter is still
// refused: no real host or user carries one.
#include "models/host_profile.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// A host named by a link.
struct HostLink {
    enum class Scheme { ssh, sftp };
    Scheme scheme = Scheme::ssh;
    QString host; // an IPv6 address without its brackets
    std::optional<int> port;
    std::optional<QString> user; // percent-decoded
    // sftp:// only, percent-decoded: an absolute folder ("/srv/www"), or one relative to the
    // login folder ("" for the login folder itself, "logs" for "/~/logs"). None: the
    // browser's usual start.
    std::optional<QString> remotePath;

    bool operator==(const HostLink&) const = default;

    // The link written back in its normal form (what a second start hands over).
    QString toUrl() const;
};

struct LaunchRequest {
    enum class Kind { start, help, version, open };
    Kind kind = Kind::start;
    HostLink link; // for `open`
    bool operator==(const LaunchRequest&) const = default;
};

// Either a request or the reason (one line, without the program name) why the arguments
// were refused.
struct LaunchParse {
    std::optional<LaunchRequest> request;
    QString error;
};

// The arguments after the program name.
LaunchParse parseLaunchArguments(const QStringList& arguments);
// One link: ssh://[user@]host[:port][/] or sftp://[user@]host[:port][/path].
LaunchParse parseHostLink(const QString& text);

// `corvane --help` and `corvane --version`.
QString launchHelpText();
QString launchVersionText();

// The saved host a link opens: same host (letter case ignored), the link's port (without
// one, port 22 first, then any port) and the link's user (without one, any user). None
// when no saved host matches.
std::optional<HostProfile> savedHostForLink(const HostLink& link, const QList<HostProfile>& hosts);
// A fresh profile, not saved anywhere, for a link that matches no saved host. Its name is
// user@host (the port added when not 22); no user leaves the user to ~/.ssh/config and the
// local account, as for a saved host without one.
HostProfile temporaryHostForLink(const HostLink& link);

} // namespace corvane
