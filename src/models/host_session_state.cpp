/*
 * Maps a session state to its lowercase name. A value outside the four enumerators, such as one
 * cast from an integer, gives an empty string.
 */
#include "models/host_session_state.h"

namespace corvane {

QString hostSessionStateName(HostSessionState state) {
    switch (state) {
    case HostSessionState::connecting:
        return QStringLiteral("connecting");
    case HostSessionState::connected:
        return QStringLiteral("connected");
    case HostSessionState::disconnected:
        return QStringLiteral("disconnected");
    case HostSessionState::failed:
        return QStringLiteral("failed");
    }
    return {};
}

} // namespace corvane
