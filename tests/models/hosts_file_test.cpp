/*
 * Checks serializeHostsFile and parseHostsFile against each other. serializeHostsFile turns a list
 * of HostProfile into a fixed, indented JSON array, and parseHostsFile reads bytes back into
 * HostsFileContent, which holds the profiles and a damaged flag. Two samples pin the exact text:
 * one with nearly every field set, one with only host and username. The defaults written for unset
 * fields follow from the minimal sample. Round trips must give equal profiles, except that empty
 * tags are dropped, and a table of broken inputs fixes how much is kept before reading stops.
 */
#include "models/hosts_file.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace corvane;

namespace {

// Sets nearly every field to a non-default value. The third argument of fromStored shows up as
// "preferMosh" in the expected text, false here and true in the minimal sample.
HostProfile sampleWithEverything() {
    HostProfileFields f;
    // The name holds a non-ASCII dash, which the expected text carries as is rather than as an
    // escape.
    f.name = "Prod — web";
    f.host = "web.example.org";
    f.port = 2222;
    f.username = "deploy";
    f.authKind = AuthKind::privateKey;
    f.privateKeyPath = "/home/me/.ssh/id_ed25519";
    f.parentGroup = "Production";
    f.tags = {"web", "eu"};
    f.backspaceMode = "asciiDelete";
    f.agentForwarding = true;
    // A quote and a tab, so the expected text must show them escaped as \" and \t.
    f.startupCommand = "cd /srv && echo \"hi\"\tthere";
    f.environment = {{"LANG", "de_DE.UTF-8"}, {"EDITOR", "vim"}};
    f.preferUtf8Locale = false;
    f.useAgentAndDefaultKeys = false;
    return HostProfile::fromStored("11111111-2222-4333-8444-555555555555", f, false);
}

// Only host and username are set, with an empty name. The expected text shows the defaults: port
// 22, "password", "default" backspace mode, null for unset optional strings, empty tags and
// environment, and true for preferUtf8Locale and useAgentAndDefaultKeys.
HostProfile sampleMinimal() {
    HostProfileFields f;
    f.name = "";
    f.host = "10.0.0.7";
    f.username = "root";
    return HostProfile::fromStored("b", f, true);
}

} // namespace

TEST(HostsFile, WrittenTextIsTheFixedLayout) {
    // Keys come in a fixed order with a two-space indent and no trailing newline. The environment
    // keeps insertion order, LANG before EDITOR, rather than sorting the keys.
    const QByteArray expected = R"([
  {
    "id": "11111111-2222-4333-8444-555555555555",
    "name": "Prod — web",
    "host": "web.example.org",
    "port": 2222,
    "username": "deploy",
    "authKind": "privateKey",
    "privateKeyPath": "/home/me/.ssh/id_ed25519",
    "parentGroup": "Production",
    "tags": [
      "web",
      "eu"
    ],
    "backspaceMode": "asciiDelete",
    "vaultLabel": "personal",
    "agentForwarding": true,
    "startupCommand": "cd /srv && echo \"hi\"\tthere",
    "proxyJump": null,
    "proxyCommand": null,
    "environment": {
      "LANG": "de_DE.UTF-8",
      "EDITOR": "vim"
    },
    "preferUtf8Locale": false,
    "preferMosh": false,
    "useAgentAndDefaultKeys": false
  },
  {
    "id": "b",
    "name": "",
    "host": "10.0.0.7",
    "port": 22,
    "username": "root",
    "authKind": "password",
    "privateKeyPath": null,
    "parentGroup": null,
    "tags": [],
    "backspaceMode": "default",
    "vaultLabel": "personal",
    "agentForwarding": false,
    "startupCommand": null,
    "proxyJump": null,
    "proxyCommand": null,
    "environment": {},
    "preferUtf8Locale": true,
    "preferMosh": true,
    "useAgentAndDefaultKeys": true
  }
])";
    EXPECT_EQ(serializeHostsFile({sampleWithEverything(), sampleMinimal()}), expected);
}

TEST(HostsFile, EmptyListIsTwoBrackets) {
    // An empty list is written on one line with no line break inside.
    EXPECT_EQ(serializeHostsFile({}), "[]");
}

TEST(HostsFile, WriteThenReadGivesEqualProfiles) {
    const QList<HostProfile> profiles = {sampleWithEverything(), sampleMinimal()};
    const HostsFileContent read = parseHostsFile(serializeHostsFile(profiles));
    EXPECT_FALSE(read.damaged);
    // The comparison covers every field, so any field lost or changed on the way through fails it.
    EXPECT_EQ(read.profiles, profiles);
}

TEST(HostsFile, EmptyTagsAreDroppedOnTheWayBack) {
    HostProfileFields f = sampleMinimal().fields();
    f.tags = {"a", "", "b"};
    // Whatever the writer does with the empty tag, "a", "", "b" must come back as "a", "b", in the
    // same order.
    const HostProfile withEmptyTag = HostProfile::fromStored("x", f, false);
    const HostsFileContent read = parseHostsFile(serializeHostsFile({withEmptyTag}));
    ASSERT_EQ(read.profiles.size(), 1);
    EXPECT_EQ(read.profiles[0].tags(), QStringList({"a", "b"}));
}

// Each case gives the bytes, how many profiles must be read and whether damaged is set. Reading
// stops at the first bad element: in the first case two profiles are kept, the third lacks host,
// and the good fourth is never read. An empty file counts as damaged, while "[]" does not.
TEST(HostsFile, DamageStopsReadingAndKeepsWhatCameBefore) {
    struct Case {
        const char* label;
        QByteArray bytes;
        int profiles;
        bool damaged;
    };
    // Four fields that the cases treat as enough for one element; port and the rest are left out.
    const QByteArray good = R"({"id":"1","name":"a","host":"h","username":"u"})";
    const std::vector<Case> cases = {
        {"third element lacks host",
         "[" + good + "," + good + R"(,{"id":"3","name":"c","username":"u"},)" + good + "]", 2, true},
        {"object instead of array", good, 0, true},
        {"element that is not an object", "[" + good + ",7," + good + "]", 1, true},
        {"invalid JSON", "[" + good + ",", 0, true},
        {"invalid UTF-8 in a string", "[{\"id\":\"\xff\",\"name\":\"a\",\"host\":\"h\",\"username\":\"u\"}]",
         0, true},
        {"empty file", "", 0, true},
        {"empty array", "[]", 0, false},
        {"two good", "[" + good + "," + good + "]", 2, false},
    };
    for (const Case& c : cases) {
        const HostsFileContent read = parseHostsFile(c.bytes);
        // The label is streamed so that a failing row names itself.
        EXPECT_EQ(read.profiles.size(), c.profiles) << c.label;
        EXPECT_EQ(read.damaged, c.damaged) << c.label;
    }
}
