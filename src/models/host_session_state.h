#pragma once
#include <QString>

namespace corvane {

// The state of one open session as its panel reports it; never stored.
enum class HostSessionState { connecting, connected, disconnected, failed };

// The enumeration value's name ("connecting", …), for logs and tests.
QString hostSessionStateName(HostSessionState state);

} // namespace corvane
