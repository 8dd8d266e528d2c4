#pragma once
// A profile's object in the hosts file. Only the hosts-file code and its tests include
// this: the rest of the program sees HostProfile without JSON.
#include "models/host_profile.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace corvane {

using Json = nlohmann::ordered_json;

// The JSON object of the hosts file: all nineteen keys in field order.
Json hostProfileToJson(const HostProfile& profile);
// Tolerant reading; nullopt when a required member is missing or of the wrong type.
std::optional<HostProfile> hostProfileFromJson(const Json& object);

// The tolerant readers of single members.
bool safeBool(const Json* value, bool fallback);
QStringList parseTags(const Json* value);
EnvironmentVars parseEnvironment(const Json* value);

} // namespace corvane
