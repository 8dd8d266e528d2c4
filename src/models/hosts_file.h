#pragma once
// The hosts file's text: one JSON array of profile objects in a fixed layout.
#include "models/host_profile.h"

#include <QByteArray>
#include <QList>

namespace corvane {

struct HostsFileContent {
    // The profiles read before the first damage, in file order.
    QList<HostProfile> profiles;
    // True when reading stopped early: invalid UTF-8 or JSON, a top level that is not an
    // array, or an element that is not a readable profile object.
    bool damaged = false;
};

// Reads the file's bytes tolerantly; never fails.
HostsFileContent parseHostsFile(const QByteArray& bytes);

// The file's exact text: two-space indentation, [] and {} for empty, UTF-8 unescaped,
// no newline after the closing bracket.
QByteArray serializeHostsFile(const QList<HostProfile>& profiles);

} // namespace corvane
