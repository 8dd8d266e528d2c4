/*
 * Tests how host profiles are read from JSON: defaults for absent members, rejection of required
 * members that are missing or mistyped, lenient coercion of numbers and booleans through safeBool,
 * the two accepted forms of tags, and environment maps. It ends with HostProfile::create and
 * copyWith. base() gives the smallest object that reads, and with() changes one member of it, so
 * each case differs from base in one member only.
 */
#include "models/host_profile_json.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace corvane;

namespace {

Json base() {
    return Json::parse(R"({"id":"h1","name":"web","host":"10.0.0.7","username":"root"})");
}

// Adds or replaces one member; passing nullptr sets a JSON null rather than removing the member.
Json with(const char* key, Json value) {
    Json object = base();
    object[key] = std::move(value);
    return object;
}

} // namespace

TEST(HostProfileFromJson, MinimalObjectTakesEveryDefault) {
    const auto profile = hostProfileFromJson(base());
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->id(), "h1");
    EXPECT_EQ(profile->name(), "web");
    EXPECT_EQ(profile->host(), "10.0.0.7");
    EXPECT_EQ(profile->username(), "root");
    EXPECT_EQ(profile->port(), 22);
    EXPECT_EQ(profile->authKind(), AuthKind::password);
    EXPECT_FALSE(profile->privateKeyPath());
    EXPECT_FALSE(profile->parentGroup());
    EXPECT_TRUE(profile->tags().isEmpty());
    EXPECT_EQ(profile->backspaceMode(), "default");
    EXPECT_EQ(profile->vaultLabel(), "personal");
    EXPECT_FALSE(profile->agentForwarding());
    EXPECT_FALSE(profile->startupCommand());
    EXPECT_FALSE(profile->proxyJump());
    EXPECT_FALSE(profile->proxyCommand());
    EXPECT_TRUE(profile->environment().isEmpty());
    EXPECT_TRUE(profile->preferUtf8Locale());
    EXPECT_FALSE(profile->preferMosh());
    EXPECT_TRUE(profile->useAgentAndDefaultKeys()); // files written before the key existed
}

// Objects that cannot be read at all: a required member missing, null or mistyped, or an
// optional member of the wrong JSON type.
TEST(HostProfileFromJson, UnreadableObjects) {
    // Removes the member outright, unlike with(), which can only set it to null.
    Json missingHost = base();
    missingHost.erase("host");
    const std::vector<std::pair<const char*, Json>> cases = {
        {"missing host", missingHost},
        {"null id", with("id", nullptr)},
        {"numeric name", with("name", 5)},
        {"array username", with("username", Json::array())},
        {"port as string", with("port", "2222")},
        {"port as bool", with("port", true)},
        {"key path as number", with("privateKeyPath", 3)},
        {"parent group as object", with("parentGroup", Json::object())},
        {"startup command as bool", with("startupCommand", false)},
        {"proxy jump as array", with("proxyJump", Json::array({"a"}))},
        {"proxy command as number", with("proxyCommand", 1)},
        {"backspace mode as number", with("backspaceMode", 0)},
        {"vault label as bool", with("vaultLabel", true)},
        {"not an object", Json::array({base()})},
        {"a string", Json("host")},
    };
    for (const auto& [label, object] : cases)
        EXPECT_FALSE(hostProfileFromJson(object)) << label;
}

TEST(HostProfileFromJson, PortAndAuthKindAndNullOptionals) {
    // A fractional port is truncated (2222.9 becomes 2222), a null port falls back to 22, and
    // 1e300 is clamped to the largest int.
    EXPECT_EQ(hostProfileFromJson(with("port", 2222.9))->port(), 2222);
    EXPECT_EQ(hostProfileFromJson(with("port", nullptr))->port(), 22);
    EXPECT_EQ(hostProfileFromJson(with("port", 1e300))->port(), std::numeric_limits<int>::max());
    // authKind matches case-sensitively: "PrivateKey" and the number 1 both fall back to password.
    EXPECT_EQ(hostProfileFromJson(with("authKind", "privateKey"))->authKind(), AuthKind::privateKey);
    EXPECT_EQ(hostProfileFromJson(with("authKind", "PrivateKey"))->authKind(), AuthKind::password);
    EXPECT_EQ(hostProfileFromJson(with("authKind", 1))->authKind(), AuthKind::password);
    EXPECT_FALSE(hostProfileFromJson(with("privateKeyPath", nullptr))->privateKeyPath());
    EXPECT_EQ(hostProfileFromJson(with("backspaceMode", nullptr))->backspaceMode(), "default");
    EXPECT_EQ(hostProfileFromJson(with("vaultLabel", "work"))->vaultLabel(), "work");
    EXPECT_TRUE(hostProfileFromJson(with("unknownKey", Json::array()))); // unknown members are ignored
}

TEST(SafeBool, Spellings) {
    struct Case {
        const char* label;
        std::optional<Json> value;
        bool fallback;
        bool expected;
    };
    // Non-zero numbers are true, -0.5 included, and the words match regardless of case ("YES",
    // "No"). Unrecognised forms such as "maybe", " yes", an array or an object give exactly the
    // fallback passed in each case.
    const std::vector<Case> cases = {
        {"missing", std::nullopt, true, true},
        {"null", Json(nullptr), false, false},
        {"true", Json(true), false, true},
        {"false", Json(false), true, false},
        {"zero", Json(0), true, false},
        {"zero float", Json(0.0), true, false},
        {"two", Json(2), false, true},
        {"negative fraction", Json(-0.5), false, true},
        {"YES", Json("YES"), false, true},
        {" yes (no trimming)", Json(" yes"), false, false},
        {"1", Json("1"), false, true},
        {"No", Json("No"), true, false},
        {"0", Json("0"), true, false},
        {"maybe", Json("maybe"), true, true},
        {"empty array", Json::array(), false, false},
        {"object", Json::object(), true, true},
    };
    for (const Case& c : cases) {
        // A missing member is passed as a null pointer, which yields the fallback.
        const Json* value = c.value ? &*c.value : nullptr;
        EXPECT_EQ(safeBool(value, c.fallback), c.expected) << c.label;
    }
}

// Unrecognised values fall back to each member's own default: " yes" gives false for
// agentForwarding, while "maybe" gives true for preferUtf8Locale and useAgentAndDefaultKeys.
TEST(HostProfileFromJson, BooleansUseTheirOwnDefaults) {
    EXPECT_TRUE(hostProfileFromJson(with("agentForwarding", "YES"))->agentForwarding());
    EXPECT_FALSE(hostProfileFromJson(with("agentForwarding", " yes"))->agentForwarding());
    EXPECT_TRUE(hostProfileFromJson(with("agentForwarding", 2))->agentForwarding());
    EXPECT_FALSE(hostProfileFromJson(with("agentForwarding", Json::array()))->agentForwarding());
    EXPECT_TRUE(hostProfileFromJson(with("preferUtf8Locale", "maybe"))->preferUtf8Locale());
    EXPECT_TRUE(hostProfileFromJson(with("preferMosh", "true"))->preferMosh());
    EXPECT_FALSE(hostProfileFromJson(with("useAgentAndDefaultKeys", false))->useAgentAndDefaultKeys());
    EXPECT_FALSE(hostProfileFromJson(with("useAgentAndDefaultKeys", "no"))->useAgentAndDefaultKeys());
    EXPECT_TRUE(hostProfileFromJson(with("useAgentAndDefaultKeys", nullptr))->useAgentAndDefaultKeys());
    EXPECT_TRUE(hostProfileFromJson(with("useAgentAndDefaultKeys", "maybe"))->useAgentAndDefaultKeys());
}

TEST(ParseTags, Forms) {
    // Array items keep their inner spaces and lose only empty strings; other literals become their
    // JSON text, so null becomes "null" and -3 becomes "-3". A string is split on commas, trimmed,
    // and stripped of empty pieces. Any other type yields no tags.
    const std::vector<std::tuple<const char*, std::optional<Json>, QStringList>> cases = {
        {"missing", std::nullopt, {}},
        {"null", Json(nullptr), {}},
        {"array keeps blanks, drops empty", Json::array({" a ", "", 5}), {" a ", "5"}},
        {"array of literals", Json::array({true, false, nullptr, -3}), {"true", "false", "null", "-3"}},
        {"string split and trimmed", Json("web, prod,, db "), {"web", "prod", "db"}},
        {"string with blank piece", Json("a, ,b"), {"a", "b"}},
        {"number", Json(7), {}},
        {"object", Json::object({{"a", 1}}), {}},
    };
    for (const auto& [label, value, expected] : cases)
        EXPECT_EQ(parseTags(value ? &*value : nullptr), expected) << label;
}

TEST(ParseEnvironment, Forms) {
    // Scalar values become text, null values are dropped, and "é" stays intact. Anything that is
    // not an object, or a null pointer, yields an empty map.
    const Json object = Json::parse(R"({"A":1,"B":null,"C":"x y","D":true,"E":"é"})");
    const EnvironmentVars expected = {{"A", "1"}, {"C", "x y"}, {"D", "true"}, {"E", "é"}};
    EXPECT_EQ(parseEnvironment(&object), expected);
    for (const Json& other : {Json(nullptr), Json::array({"A=1"}), Json("A=1"), Json(3)})
        EXPECT_TRUE(parseEnvironment(&other).isEmpty()) << other.dump();
    EXPECT_TRUE(parseEnvironment(nullptr).isEmpty());
}

TEST(HostProfile, CreateCopyWithAndSubtitle) {
    HostProfileFields fields;
    fields.name = "db";
    fields.host = "10.0.0.5";
    fields.username = "root";
    fields.startupCommand = "uptime";
    const HostProfile created = HostProfile::create(fields);
    EXPECT_EQ(created.id().size(), 36);
    EXPECT_EQ(created.id()[14], QLatin1Char('4')); // version 4
    EXPECT_EQ(created.id(), created.id().toLower());
    EXPECT_NE(HostProfile::create(fields).id(), created.id());
    EXPECT_EQ(created.displaySubtitle(), "root@10.0.0.5:22");

    // An absent optional keeps the current value, while an empty string is stored as an empty
    // value instead of being ignored.
    HostProfileFields changed = fields;
    changed.port = 2222;
    changed.startupCommand.reset(); // none keeps the current value
    changed.proxyJump = QString();  // an empty text is taken as given
    const HostProfile copy = created.copyWith(changed);
    EXPECT_EQ(copy.id(), created.id());
    EXPECT_EQ(copy.port(), 2222);
    EXPECT_EQ(copy.startupCommand(), std::optional<QString>("uptime"));
    EXPECT_EQ(copy.proxyJump(), std::optional<QString>(""));
}

TEST(HostProfile, CopyWithResetsPreferMosh) {
    const auto stored = hostProfileFromJson(with("preferMosh", true));
    ASSERT_TRUE(stored->preferMosh());
    // preferMosh is read and written back as stored, but copyWith with the profile's own fields
    // turns it off.
    EXPECT_TRUE(hostProfileToJson(*stored)["preferMosh"].get<bool>()); // written back unchanged
    EXPECT_FALSE(stored->copyWith(stored->fields()).preferMosh());
}
