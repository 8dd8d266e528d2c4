// What the Keys page shows and offers, from plain lists of keys, host keys and saved hosts.
#include "keys/keys_page_state.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace corvane;

namespace {

KeyEntry key(const QString& label, const QString& path, bool inUserSshFolder, const QString& comment = {}) {
    KeyEntry entry;
    entry.id = label;
    entry.label = label;
    entry.comment = comment;
    entry.keyType = "ED25519";
    entry.bits = 256;
    entry.fingerprint = "SHA256:abc";
    entry.publicKeyLine = "ssh-ed25519 AAAA " + comment;
    entry.privateKeyPath = path;
    entry.inUserSshFolder = inUserSshFolder;
    return entry;
}

HostProfile host(const QString& name, std::optional<QString> keyPath) {
    HostProfileFields f;
    f.name = name;
    f.host = name + ".example";
    f.username = "me";
    f.authKind = keyPath ? AuthKind::privateKey : AuthKind::password;
    f.privateKeyPath = keyPath;
    return HostProfile::create(f);
}

KnownHostRow knownHost(const QString& host, int port, bool hashed, bool inUserFile) {
    KnownHostRow row;
    row.host = hashed ? QString() : host;
    row.hostField = hashed ? "|1|salt|hash" : host;
    row.port = port;
    row.hashed = hashed;
    row.keyType = "RSA";
    row.fingerprint = "SHA256:def";
    row.inUserFile = inUserFile;
    return row;
}

TEST(KeysPageState, RowsSayWhatTheyAreAndOfferWhatMayBeDoneWithThem) {
    const KeysPageState state(
        {key("Laptop", "/keys/a", false, "me@laptop"), key("id_ed25519", "/home/me/.ssh/id_ed25519", true)},
        {knownHost("web-1", 22, false, false), knownHost("", 2222, true, true)},
        {host("web-1", std::nullopt)});
    ASSERT_EQ(state.keyRows().size(), 2);
    const struct {
        QString title;
        QString details;
        bool canRename, canDelete, canInstall;
    } keys[] = {
        {"Laptop", "ED25519 256 · SHA256:abc · me@laptop", true, true, true},
        {"id_ed25519 · in ~/.ssh", "ED25519 256 · SHA256:abc", false, false, true},
    };
    for (int i = 0; i < 2; ++i) {
        const KeyRowView& row = state.keyRows()[i];
        EXPECT_EQ(row.title, keys[i].title);
        EXPECT_EQ(row.details, keys[i].details);
        EXPECT_EQ(row.canRename, keys[i].canRename) << i;
        EXPECT_EQ(row.canDelete, keys[i].canDelete) << i;
        EXPECT_EQ(row.canInstall, keys[i].canInstall) << i;
    }
    ASSERT_EQ(state.knownHostRows().size(), 2);
    EXPECT_EQ(state.knownHostRows()[0].title, "web-1 port 22");
    EXPECT_EQ(state.knownHostRows()[0].details, "RSA · SHA256:def");
    EXPECT_TRUE(state.knownHostRows()[0].canRemove);
    EXPECT_EQ(state.knownHostRows()[1].title, "(hashed name) port 2222 · ~/.ssh/known_hosts, read-only");
    EXPECT_FALSE(state.knownHostRows()[1].canRemove);
    EXPECT_EQ(state.keysPlaceholder(), "");
    EXPECT_EQ(state.knownHostsPlaceholder(), "");
}

TEST(KeysPageState, EmptyListsSaySoAndWithoutSavedHostsNothingCanBeInstalled) {
    const KeysPageState empty({}, {}, {});
    EXPECT_EQ(empty.keysPlaceholder(), "No keys yet: generate one or import a key file.");
    EXPECT_EQ(empty.knownHostsPlaceholder(), "No host keys recorded yet.");
    const KeysPageState noHosts({key("Laptop", "/keys/a", false)}, {}, {});
    EXPECT_FALSE(noHosts.keyRows()[0].canInstall);
    EXPECT_TRUE(noHosts.installTargets().isEmpty());
}

TEST(KeysPageState, TheDeleteQuestionListsTheSavedHostsThatUseTheKey) {
    const KeyEntry laptop = key("Laptop", "/keys/a", false);
    const KeysPageState state({laptop}, {},
                              {host("web-1", "/keys/a"), host("db", "/keys/b"), host("web-2", "/keys/./a"),
                               host("mail", std::nullopt)});
    EXPECT_EQ(state.hostsUsing(laptop), QStringList({"web-1", "web-2"}));
    EXPECT_EQ(state.deleteConfirmation(laptop), "Delete the key “Laptop”? This cannot be undone.\n\n"
                                                "Saved hosts that log in with it:\n• web-1\n• web-2");
    EXPECT_EQ(state.deleteConfirmation(key("Other", "/keys/c", false)),
              "Delete the key “Other”? This cannot be undone.");
    EXPECT_EQ(state.installTargets().size(), 4);
}

} // namespace
