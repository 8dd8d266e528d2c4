/*
 * Converts between HostProfile and the hosts file's JSON objects. Writing emits every key and
 * writes an absent optional as null. Reading rejects a profile only when a required text, the port
 * or an optional text has the wrong type. Auth kind, tags, environment and flags fall back to
 * defaults when their values are bad. Each helper reads one member through member(), so a missing
 * key and a JSON null are treated alike by isAbsent.
 */
#include "models/host_profile_json.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane {

namespace {

// Qt's toStdString and fromStdString convert through UTF-8.
std::string utf8(const QString& text) {
    return text.toStdString();
}

QString fromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

// Writing null instead of leaving the key out keeps all keys present in every object.
Json optionalText(const std::optional<QString>& value) {
    return value ? Json(utf8(*value)) : Json(nullptr);
}

// The pointer refers into `object` and is valid only while that object lives.
const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool isAbsent(const Json* value) {
    return value == nullptr || value->is_null();
}

// The text form of a tag or environment value: strings unchanged, integers in decimal,
// booleans and null by name; anything else (fractions, nested values) as compact JSON.
QString textForm(const Json& value) {
    if (value.is_string())
        return fromUtf8(value.get_ref<const std::string&>());
    // An indent of -1 gives compact output. The replace handler substitutes invalid UTF-8 instead
    // of throwing. For example, 8080 gives "8080" and 1.5 gives "1.5".
    return fromUtf8(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Reads a required text member; nullopt makes the whole object unreadable.
std::optional<QString> requiredText(const Json& object, const char* key) {
    const Json* value = member(object, key);
    // A missing key, a null or a non-string such as a number for "name" all fail; no value is
    // coerced to text here.
    if (value == nullptr || !value->is_string())
        return std::nullopt;
    return fromUtf8(value->get_ref<const std::string&>());
}

// An optional text member: absent/null gives none; any other non-string type fails.
bool optionalTextMember(const Json& object, const char* key, std::optional<QString>& out) {
    const Json* value = member(object, key);
    if (isAbsent(value)) {
        out.reset();
        return true;
    }
    // A number or boolean where text is expected rejects the whole profile rather than being
    // converted as tags are.
    if (!value->is_string())
        return false;
    out = fromUtf8(value->get_ref<const std::string&>());
    return true;
}

// A text member with a default for absent/null; any other non-string type fails.
bool textWithDefault(const Json& object, const char* key, const QString& fallback, QString& out) {
    const Json* value = member(object, key);
    if (isAbsent(value)) {
        out = fallback;
        return true;
    }
    // As with the optional texts, a non-string rejects the profile; only absent or null takes the
    // fallback.
    if (!value->is_string())
        return false;
    out = fromUtf8(value->get_ref<const std::string&>());
    return true;
}

int portFromNumber(const Json& value) {
    // Unsigned values are read as uint64, so a value above the int64 range does not wrap to a
    // negative number before clamping. For example, 4294967296 becomes 2147483647 and -5 stays -5;
    // no port range is checked.
    if (value.is_number_integer()) {
        const auto wide = value.is_number_unsigned() ? static_cast<long double>(value.get<std::uint64_t>())
                                                     : static_cast<long double>(value.get<std::int64_t>());
        return static_cast<int>(
            std::clamp<long double>(wide, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    }
    // Drop the fraction; clamp so that absurd values cannot overflow the conversion.
    const double truncated = std::trunc(value.get<double>());
    return static_cast<int>(
        std::clamp<double>(truncated, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

// Json is ordered_json, so the keys are written in the order they are assigned below.
Json hostProfileToJson(const HostProfile& profile) {
    Json tags = Json::array();
    for (const QString& tag : profile.tags())
        tags.push_back(utf8(tag));
    Json environment = Json::object();
    // If the list holds the same key twice, operator[] overwrites it, so the last value is kept at
    // the first key's position.
    for (const auto& [key, value] : profile.environment())
        environment[utf8(key)] = utf8(value);

    Json object = Json::object();
    object["id"] = utf8(profile.id());
    object["name"] = utf8(profile.name());
    object["host"] = utf8(profile.host());
    object["port"] = profile.port();
    object["username"] = utf8(profile.username());
    object["authKind"] = utf8(authKindName(profile.authKind()));
    object["privateKeyPath"] = optionalText(profile.privateKeyPath());
    object["parentGroup"] = optionalText(profile.parentGroup());
    object["tags"] = std::move(tags);
    object["backspaceMode"] = utf8(profile.backspaceMode());
    object["vaultLabel"] = utf8(profile.vaultLabel());
    object["agentForwarding"] = profile.agentForwarding();
    object["startupCommand"] = optionalText(profile.startupCommand());
    object["proxyJump"] = optionalText(profile.proxyJump());
    object["proxyCommand"] = optionalText(profile.proxyCommand());
    object["environment"] = std::move(environment);
    object["preferUtf8Locale"] = profile.preferUtf8Locale();
    object["preferMosh"] = profile.preferMosh();
    object["useAgentAndDefaultKeys"] = profile.useAgentAndDefaultKeys();
    return object;
}

std::optional<HostProfile> hostProfileFromJson(const Json& object) {
    if (!object.is_object())
        return std::nullopt;

    HostProfileFields fields;
    // Only the exact string "privateKey" selects key authentication. An absent value, another case
    // such as "PrivateKey" or a non-string falls back to password.
    const Json* authKind = member(object, "authKind");
    fields.authKind =
        (authKind && authKind->is_string() && authKind->get_ref<const std::string&>() == "privateKey")
            ? AuthKind::privateKey
            : AuthKind::password;
    // Tags and environment never fail, so reading them before the required checks costs nothing if
    // the profile is rejected later.
    fields.tags = parseTags(member(object, "tags"));
    fields.environment = parseEnvironment(member(object, "environment"));

    const auto id = requiredText(object, "id");
    const auto name = requiredText(object, "name");
    const auto host = requiredText(object, "host");
    const auto username = requiredText(object, "username");
    // The id is only required to be a string; its form is not checked.
    if (!id || !name || !host || !username)
        return std::nullopt;
    fields.name = *name;
    fields.host = *host;
    fields.username = *username;

    const Json* port = member(object, "port");
    // An absent or null port gives 22, a number is truncated and clamped, and a string such as
    // "22" rejects the profile.
    if (isAbsent(port))
        fields.port = 22;
    else if (port->is_number())
        fields.port = portFromNumber(*port);
    else
        return std::nullopt;

    // Evaluation stops at the first bad member; the partly filled fields are thrown away along
    // with the profile.
    if (!optionalTextMember(object, "privateKeyPath", fields.privateKeyPath) ||
        !optionalTextMember(object, "parentGroup", fields.parentGroup) ||
        !optionalTextMember(object, "startupCommand", fields.startupCommand) ||
        !optionalTextMember(object, "proxyJump", fields.proxyJump) ||
        !optionalTextMember(object, "proxyCommand", fields.proxyCommand))
        return std::nullopt;

    if (!textWithDefault(object, "backspaceMode", QStringLiteral("default"), fields.backspaceMode) ||
        !textWithDefault(object, "vaultLabel", QStringLiteral("personal"), fields.vaultLabel))
        return std::nullopt;

    fields.agentForwarding = safeBool(member(object, "agentForwarding"), false);
    fields.preferUtf8Locale = safeBool(member(object, "preferUtf8Locale"), true);
    // Files written before the switch existed lack the key: on, as for a new host.
    fields.useAgentAndDefaultKeys = safeBool(member(object, "useAgentAndDefaultKeys"), true);
    // preferMosh is kept apart from the fields because fromStored takes it as its own argument.
    const bool preferMosh = safeBool(member(object, "preferMosh"), false);
    return HostProfile::fromStored(*id, fields, preferMosh);
}

// For example, true, 2, 0.5 and "YES" give true; false, 0, 0.0 and "no" give false; " yes" with a
// space, "maybe", arrays and objects give the fallback.
bool safeBool(const Json* value, bool fallback) {
    if (isAbsent(value))
        return fallback;
    if (value->is_boolean())
        return value->get<bool>();
    if (value->is_number_integer())
        return value->is_number_unsigned() ? value->get<std::uint64_t>() != 0
                                           : value->get<std::int64_t>() != 0;
    if (value->is_number_float())
        return value->get<double>() != 0.0;
    if (value->is_string()) {
        // Lowercasing makes "True" and "NO" match; surrounding spaces are not trimmed.
        const QString text = fromUtf8(value->get_ref<const std::string&>()).toLower();
        if (text == "true" || text == "1" || text == "yes")
            return true;
        if (text == "false" || text == "0" || text == "no")
            return false;
        return fallback;
    }
    return fallback;
}

QStringList parseTags(const Json* value) {
    QStringList tags;
    if (isAbsent(value))
        return tags;
    // Array elements go through textForm and are not trimmed. For example, ["web", 3, ""] gives
    // web and 3.
    if (value->is_array()) {
        for (const Json& element : *value) {
            QString text = textForm(element);
            if (!text.isEmpty())
                tags.append(std::move(text));
        }
    } else if (value->is_string()) {
        // A single string is split on commas with each piece trimmed. For example, "a, b,,c" gives
        // a, b and c. Any other type gives no tags.
        const auto pieces = fromUtf8(value->get_ref<const std::string&>()).split(QLatin1Char(','));
        for (const QString& piece : pieces) {
            QString trimmed = piece.trimmed();
            if (!trimmed.isEmpty())
                tags.append(std::move(trimmed));
        }
    }
    return tags;
}

EnvironmentVars parseEnvironment(const Json* value) {
    EnvironmentVars environment;
    if (isAbsent(value) || !value->is_object())
        return environment;
    // Entries keep file order because the document is ordered. Null values are dropped, other
    // values become text, and empty strings are kept. For example, {"A":1,"B":null} gives A=1.
    for (const auto& [key, element] : value->items()) {
        if (element.is_null())
            continue;
        environment.append({fromUtf8(key), textForm(element)});
    }
    return environment;
}

} // namespace corvane
