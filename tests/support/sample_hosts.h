#pragma once
#include "models/host_profile.h"

namespace corvane::test {

// A new profile (fresh id) with the given connection fields and every other default.
inline HostProfile sampleHost(const QString& name, const QString& address = "10.0.0.5",
                              const QString& user = "root", int port = 22) {
    HostProfileFields f;
    f.name = name;
    f.host = address;
    f.username = user;
    f.port = port;
    return HostProfile::create(f);
}

} // namespace corvane::test
