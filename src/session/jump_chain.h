#pragma once
// A host's jump chain as the user writes it: comma-separated hops, each one the name of a
// saved host or `[user@]host[:port]` (an IPv6 address in brackets when a port follows:
// `[::1]:2222`). Empty entries are skipped.
#include "models/host_profile.h"

#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace corvane {

struct JumpHop {
    QString entry;                        // as written, trimmed
    std::optional<HostProfile> savedHost; // the saved host the entry names, if it names one
    QString user;                         // empty: not given
    QString host;                         // for a saved host: its own
    std::optional<int> port;              // none: not given
};

struct JumpChain {
    std::vector<JumpHop> hops;
    QString error; // empty when every entry was understood; else why the first one was not
};

// An entry that is a saved host's name is that host (names compared exactly); any other
// entry must be `[user@]host[:port]`.
JumpChain parseJumpChain(const QString& text, const QList<HostProfile>& savedHosts);

} // namespace corvane
