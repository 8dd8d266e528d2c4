// The host editor's form logic against a real host store: the real Secret Service
// (started by tests/support/with-secret-service) and a hosts file in a temporary folder.
#include "models/hosts_file.h"
#include "platform/keychain_secure_store.h"
#include "refusing_secure_store.h"
#include "services/host_store.h"
#include "support/async_wait.h"
#include "support/scripted_file_dialogs.h"
#include "widgets/hosts/host_editor_body.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace corvane;
using corvane::test::await;
using corvane::test::RefusingSecureStore;
using corvane::test::ScriptedFileDialogs;

namespace {

using Env = EnvironmentVars;

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A filled-in form for a new password host.
HostEditorForm validForm() {
    HostEditorForm form;
    form.name = "web";
    form.host = "web.example.org";
    form.user = "deploy";
    return form;
}

class HostEditorBodyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            << "run through tests/support/with-secret-service (scripts/test does)";
        ASSERT_TRUE(m_dir.isValid());
        await(m_store.load());
    }

    // Runs one save of `form` (for `existing`, or a new host) and returns whether it was
    // stored; the notices it showed land in m_notices.
    bool save(const HostEditorForm& form, std::optional<HostProfile> existing = std::nullopt) {
        HostEditorBody body(m_store, std::move(existing));
        body.form() = form;
        QObject::connect(&body, &HostEditorBody::notice, [this](const QString& text) { m_notices << text; });
        return await(body.save());
    }

    // Saves a new host and returns it as stored.
    HostProfile saveNew(const HostEditorForm& form) {
        const qsizetype before = m_store.hosts().size();
        EXPECT_TRUE(save(form)) << m_notices.join(" | ").toStdString();
        EXPECT_EQ(m_store.hosts().size(), before + 1);
        return m_store.hosts().last();
    }

    std::optional<QString> password(const HostProfile& host) {
        return await(m_store.readPassword(host.id()));
    }
    std::optional<QString> keyPassphrase(const HostProfile& host) {
        return await(m_store.readKeyPassphrase(host.id()));
    }

    QString filePath() const { return m_dir.filePath("corvane/hosts.json"); }

    QTemporaryDir m_dir;
    KeychainSecureStore m_secrets;
    HostStore m_store{m_secrets, filePath()};
    QStringList m_notices;
};

} // namespace

// ---- parseEnvText / envMapToText -------------------------------------------------------

struct EnvCase {
    const char* name;
    QString text;
    Env expected;
};

class ParseEnvText : public ::testing::TestWithParam<EnvCase> {};

TEST_P(ParseEnvText, KeepsOnlyWellFormedPairs) {
    EXPECT_EQ(parseEnvText(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseEnvText,
    ::testing::Values(EnvCase{"empty", "", {}}, EnvCase{"only_blanks", "  \n\t\n\r\n", {}},
                      EnvCase{"one_pair", "A=1", {{"A", "1"}}},
                      EnvCase{"trimmed_key_and_value", "  KEY  =  some value  ", {{"KEY", "some value"}}},
                      EnvCase{"crlf_lines", "A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
                      EnvCase{"comment", "# A=1\nB=2", {{"B", "2"}}},
                      EnvCase{"indented_comment", "   # A=1", {}},
                      EnvCase{"hash_inside_value", "A=x#y", {{"A", "x#y"}}},
                      EnvCase{"no_equals", "JUSTTEXT\nB=2", {{"B", "2"}}},
                      EnvCase{"leading_equals", "=value\n  =x\nB=2", {{"B", "2"}}},
                      EnvCase{"two_equals", "A=b=c", {{"A", "b=c"}}},
                      EnvCase{"empty_value", "A=", {{"A", ""}}},
                      EnvCase{"repeated_key_keeps_first_place", "A=1\nB=2\nA=3", {{"A", "3"}, {"B", "2"}}},
                      EnvCase{"everything",
                              "# comment\n\nFOO=1\nNOEQ\n=lead\nURL=a=b\n\n  FOO = 2 \r\nEMPTY=\n",
                              {{"FOO", "2"}, {"URL", "a=b"}, {"EMPTY", ""}}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(EnvMapToText, WritesOneLinePerVariableWithoutFinalNewline) {
    EXPECT_EQ(envMapToText({}), QString());
    EXPECT_EQ(envMapToText({{"A", "1"}}), QString("A=1"));
    EXPECT_EQ(envMapToText({{"B", "2"}, {"A", "x=y"}}), QString("B=2\nA=x=y"));
    // White space at the end of the whole text goes, inner blanks stay.
    EXPECT_EQ(envMapToText({{"A", "1 "}, {"B", " "}}), QString("A=1 \nB="));
}

TEST(EnvMapToText, RoundTripsThroughParseEnvText) {
    const Env vars{{"LANG", "en_US.UTF-8"}, {"PATH", "/usr/bin:/bin"}, {"OPTS", "a=b"}, {"EMPTY", ""}};
    EXPECT_EQ(parseEnvText(envMapToText(vars)), vars);
}

// ---- reading the port ------------------------------------------------------------------

struct PortCase {
    const char* name;
    QString text;
    std::optional<int> saved; // none: refused with "Invalid port."
};

class SavePort : public HostEditorBodyTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(SavePort, ReadsThePortText) {
    HostEditorForm form = validForm();
    form.port = GetParam().text;
    const bool stored = save(form);
    if (GetParam().saved) {
        ASSERT_TRUE(stored) << m_notices.join(" | ").toStdString();
        EXPECT_EQ(m_store.hosts().last().port(), *GetParam().saved);
        EXPECT_TRUE(m_notices.isEmpty());
    } else {
        EXPECT_FALSE(stored);
        EXPECT_EQ(m_notices, QStringList{"Invalid port."});
        EXPECT_TRUE(m_store.hosts().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SavePort,
    ::testing::Values(PortCase{"letters", "abc", 22}, PortCase{"empty", "", 22},
                      PortCase{"blanks", "   ", 22}, PortCase{"fraction", "22.5", 22},
                      PortCase{"digits_then_letters", "80x", 22},
                      PortCase{"surrounding_blanks", "  2222 ", 2222}, PortCase{"plus_sign", "+2200", 2200},
                      PortCase{"one", "1", 1}, PortCase{"highest", "65535", 65535},
                      PortCase{"zero", "0", std::nullopt}, PortCase{"above_range", "65536", std::nullopt},
                      PortCase{"negative", "-22", std::nullopt},
                      PortCase{"beyond_64_bits", "99999999999999999999999", std::nullopt}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// ---- the checks and their order --------------------------------------------------------

struct RefusalCase {
    const char* name;
    std::function<void(HostEditorForm&)> edit;
    QString notice;
};

class SaveRefusal : public HostEditorBodyTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SaveRefusal, ShowsTheFirstFailedCheckAndKeepsTheForm) {
    HostEditorBody body(m_store, std::nullopt);
    body.form() = validForm();
    GetParam().edit(body.form());
    const HostEditorForm typed = body.form();
    QSignalSpy notices(&body, &HostEditorBody::notice);
    QSignalSpy saved(&body, &HostEditorBody::saved);

    EXPECT_FALSE(await(body.save()));
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notices.at(0).at(0).toString(), GetParam().notice);
    EXPECT_EQ(saved.count(), 0);
    EXPECT_TRUE(m_store.hosts().isEmpty());
    EXPECT_FALSE(QFile::exists(filePath()));
    // Everything typed stays in the form.
    EXPECT_EQ(body.form().host, typed.host);
    EXPECT_EQ(body.form().user, typed.user);
    EXPECT_EQ(body.form().port, typed.port);
    EXPECT_EQ(body.form().password, typed.password);
    EXPECT_EQ(body.form().authKind, typed.authKind);
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveRefusal,
                         ::testing::Values(RefusalCase{"no_address", [](HostEditorForm& f) { f.host = ""; },
                                                       "Address and username are required."},
                                           RefusalCase{"blank_address",
                                                       [](HostEditorForm& f) { f.host = " \t "; },
                                                       "Address and username are required."},
                                           RefusalCase{"blank_user", [](HostEditorForm& f) { f.user = "  "; },
                                                       "Address and username are required."},
                                           RefusalCase{"address_before_port",
                                                       [](HostEditorForm& f) {
                                                           f.user = "";
                                                           f.port = "0";
                                                       },
                                                       "Address and username are required."},
                                           RefusalCase{"port_before_key",
                                                       [](HostEditorForm& f) {
                                                           f.port = "70000";
                                                           f.authKind = AuthKind::privateKey;
                                                       },
                                                       "Invalid port."},
                                           RefusalCase{"key_kind_without_file",
                                                       [](HostEditorForm& f) {
                                                           f.authKind = AuthKind::privateKey;
                                                           f.password = "typed before switching";
                                                       },
                                                       "Choose a private key file."},
                                           RefusalCase{"key_kind_with_empty_path",
                                                       [](HostEditorForm& f) {
                                                           f.authKind = AuthKind::privateKey;
                                                           f.privateKeyPath = QString();
                                                       },
                                                       "Choose a private key file."},
                                           RefusalCase{"key_check_before_mosh",
                                                       [](HostEditorForm& f) {
                                                           f.authKind = AuthKind::privateKey;
                                                           f.preferMosh = true;
                                                       },
                                                       "Choose a private key file."}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// ---- what a new host is saved as -------------------------------------------------------

TEST_F(HostEditorBodyTest, TrimsTextsAndFallsBackToTheAddressAsLabel) {
    HostEditorForm form = validForm();
    form.name = "  ";
    form.host = "  10.0.0.7 ";
    form.user = "\troot  ";
    const HostProfile unnamed = saveNew(form);
    EXPECT_EQ(unnamed.name(), "10.0.0.7");
    EXPECT_EQ(unnamed.host(), "10.0.0.7");
    EXPECT_EQ(unnamed.username(), "root");

    form.name = "  Build box ";
    EXPECT_EQ(saveNew(form).name(), "Build box");
}

TEST_F(HostEditorBodyTest, SavesEveryFieldOfANewHost) {
    HostEditorForm form = validForm();
    form.port = "2200";
    form.parentGroup = "  Production ";
    form.tags = " , web ,, prod , ,web,";
    form.startupCommand = " tmux attach ";
    form.proxyJump = "bastion";
    form.proxyCommand = "nc %h %p";
    form.environment = "# comment\n\nFOO=1\nNOEQ\n=lead\nURL=a=b\n  FOO = 2 \r\n";
    form.backspaceMode = "asciiDelete";
    form.agentForwarding = true;
    form.useAgentAndDefaultKeys = false;
    form.preferUtf8Locale = false;
    const HostProfile host = saveNew(form);

    EXPECT_EQ(host.port(), 2200);
    EXPECT_EQ(host.authKind(), AuthKind::password);
    EXPECT_EQ(host.privateKeyPath(), std::nullopt);
    EXPECT_EQ(host.parentGroup(), std::optional<QString>("Production"));
    EXPECT_EQ(host.tags(), QStringList({"web", "prod", "web"}));
    EXPECT_EQ(host.startupCommand(), std::optional<QString>("tmux attach"));
    EXPECT_EQ(host.proxyJump(), std::optional<QString>("bastion"));
    EXPECT_EQ(host.proxyCommand(), std::optional<QString>("nc %h %p"));
    EXPECT_EQ(host.environment(), Env({{"FOO", "2"}, {"URL", "a=b"}}));
    EXPECT_EQ(host.backspaceMode(), "asciiDelete");
    EXPECT_EQ(host.vaultLabel(), "personal");
    EXPECT_TRUE(host.agentForwarding());
    EXPECT_FALSE(host.useAgentAndDefaultKeys());
    EXPECT_FALSE(host.preferUtf8Locale());
    EXPECT_FALSE(host.preferMosh());
    EXPECT_EQ(host.id().size(), 36);

    // What is on disk is what the store holds.
    EXPECT_EQ(parseHostsFile(readFile(filePath())).profiles, m_store.hosts());
}

TEST_F(HostEditorBodyTest, BlankOptionalTextsAreSavedAsNone) {
    HostEditorForm form = validForm();
    form.parentGroup = "  ";
    form.tags = " , ,";
    const HostProfile host = saveNew(form);
    EXPECT_EQ(host.parentGroup(), std::nullopt);
    EXPECT_EQ(host.startupCommand(), std::nullopt);
    EXPECT_EQ(host.proxyJump(), std::nullopt);
    EXPECT_EQ(host.proxyCommand(), std::nullopt);
    EXPECT_TRUE(host.tags().isEmpty());
    EXPECT_TRUE(host.environment().isEmpty());
}

TEST_F(HostEditorBodyTest, MoshIsAnnouncedButNeverSaved) {
    HostEditorForm form = validForm();
    form.preferMosh = true;
    const HostProfile host = saveNew(form);
    EXPECT_EQ(m_notices, QStringList{"Mosh is not available yet — connection will use SSH."});
    EXPECT_FALSE(host.preferMosh());

    HostEditorBody reopened(m_store, host);
    EXPECT_FALSE(reopened.form().preferMosh);
}

// ---- secrets ---------------------------------------------------------------------------

TEST_F(HostEditorBodyTest, PasswordIsStoredExactlyAsTyped) {
    HostEditorForm form = validForm();
    form.password = "  s3cret with blanks \t";
    const HostProfile host = saveNew(form);
    EXPECT_EQ(password(host), std::optional<QString>("  s3cret with blanks \t"));
    EXPECT_EQ(keyPassphrase(host), std::nullopt);
    EXPECT_FALSE(readFile(filePath()).contains("s3cret"));
}

TEST_F(HostEditorBodyTest, KeyHostStoresPathAndPassphraseButNotTheOtherKindsText) {
    HostEditorForm form = validForm();
    form.password = "typed-before-switching";
    form.authKind = AuthKind::privateKey;
    form.privateKeyPath = "/home/deploy/.ssh/id_ed25519";
    form.keyPassphrase = " phrase ";
    const HostProfile host = saveNew(form);
    EXPECT_EQ(host.authKind(), AuthKind::privateKey);
    EXPECT_EQ(host.privateKeyPath(), std::optional<QString>("/home/deploy/.ssh/id_ed25519"));
    EXPECT_EQ(keyPassphrase(host), std::optional<QString>(" phrase "));
    EXPECT_EQ(password(host), std::nullopt);
}

TEST_F(HostEditorBodyTest, BlankPasswordOnAnExistingHostKeepsTheStoredOne) {
    HostEditorForm form = validForm();
    form.password = "first";
    const HostProfile host = saveNew(form);

    HostEditorForm edit = HostEditorForm::fromProfile(host);
    EXPECT_TRUE(edit.password.isEmpty()); // secrets are never read back into the form
    edit.name = "renamed";
    ASSERT_TRUE(save(edit, host));
    ASSERT_EQ(m_store.hosts().size(), 1);
    EXPECT_EQ(m_store.hosts()[0].id(), host.id());
    EXPECT_EQ(m_store.hosts()[0].name(), "renamed");
    EXPECT_EQ(password(host), std::optional<QString>("first"));

    edit.password = "second";
    ASSERT_TRUE(save(edit, m_store.hosts()[0]));
    EXPECT_EQ(password(host), std::optional<QString>("second"));
}

TEST_F(HostEditorBodyTest, SwitchingKindsClearsTheOtherSecret) {
    HostEditorForm form = validForm();
    form.password = "pw";
    const HostProfile host = saveNew(form);

    // Password -> key: the stored password goes.
    HostEditorForm toKey = HostEditorForm::fromProfile(host);
    toKey.authKind = AuthKind::privateKey;
    toKey.privateKeyPath = "/keys/id_rsa";
    toKey.keyPassphrase = "kp";
    ASSERT_TRUE(save(toKey, host));
    const HostProfile byKey = m_store.hosts()[0];
    EXPECT_EQ(byKey.authKind(), AuthKind::privateKey);
    EXPECT_EQ(password(host), std::nullopt);
    EXPECT_EQ(keyPassphrase(host), std::optional<QString>("kp"));

    // Key -> password with the password left blank: the passphrase goes, nothing is stored.
    HostEditorForm toPassword = HostEditorForm::fromProfile(byKey);
    toPassword.authKind = AuthKind::password;
    ASSERT_TRUE(save(toPassword, byKey));
    EXPECT_EQ(keyPassphrase(host), std::nullopt);
    EXPECT_EQ(password(host), std::nullopt);
    const HostProfile byPassword = m_store.hosts()[0];
    EXPECT_EQ(byPassword.authKind(), AuthKind::password);
    // The key path stays on record, so switching back finds it again.
    EXPECT_EQ(byPassword.privateKeyPath(), std::optional<QString>("/keys/id_rsa"));
}

// ---- editing an existing host ----------------------------------------------------------

TEST_F(HostEditorBodyTest, FormOfAnExistingHostShowsItsFields) {
    HostProfileFields fields;
    fields.name = "db";
    fields.host = "db.internal";
    fields.port = 2222;
    fields.username = "postgres";
    fields.authKind = AuthKind::privateKey;
    fields.privateKeyPath = "/k/db";
    fields.parentGroup = "Data";
    fields.tags = {"db", "prod"};
    fields.backspaceMode = "asciiDelete";
    fields.agentForwarding = true;
    fields.startupCommand = "psql";
    fields.environment = {{"PGDATA", "/srv"}, {"X", "1"}};
    fields.preferUtf8Locale = false;
    fields.useAgentAndDefaultKeys = false;
    const HostProfile host = HostProfile::fromStored("id-1", fields, true);

    const HostEditorForm form = HostEditorForm::fromProfile(host);
    EXPECT_EQ(form.name, "db");
    EXPECT_EQ(form.port, "2222");
    EXPECT_EQ(form.user, "postgres");
    EXPECT_EQ(form.tags, "db, prod");
    EXPECT_EQ(form.parentGroup, "Data");
    EXPECT_EQ(form.startupCommand, "psql");
    EXPECT_EQ(form.proxyJump, "");
    EXPECT_EQ(form.environment, "PGDATA=/srv\nX=1");
    EXPECT_EQ(form.authKind, AuthKind::privateKey);
    EXPECT_EQ(form.privateKeyPath, std::optional<QString>("/k/db"));
    EXPECT_TRUE(form.passwordHidden);
    EXPECT_EQ(form.backspaceMode, "asciiDelete");
    EXPECT_TRUE(form.agentForwarding);
    EXPECT_FALSE(form.useAgentAndDefaultKeys);
    EXPECT_FALSE(form.preferUtf8Locale);
    EXPECT_TRUE(form.preferMosh);

    HostEditorBody body(m_store, host);
    EXPECT_EQ(body.title(), "Edit Host");
    EXPECT_EQ(body.saveButtonText(), "Save");
    EXPECT_EQ(body.passwordLabel(), "Password (leave blank to keep)");
    EXPECT_EQ(body.keyPassphraseLabel(), "Key passphrase (leave blank to keep)");
    EXPECT_EQ(body.keyButtonText(), "/k/db");

    HostEditorBody fresh(m_store, std::nullopt);
    EXPECT_EQ(fresh.title(), "New Host");
    EXPECT_EQ(fresh.saveButtonText(), "Connect");
    EXPECT_EQ(fresh.passwordLabel(), "Password");
    EXPECT_EQ(fresh.keyPassphraseLabel(), "Key passphrase (if any)");
    EXPECT_EQ(fresh.keyButtonText(), "+ Choose private key file");
    EXPECT_EQ(fresh.form().port, "22");
    EXPECT_EQ(fresh.form().vaultLabel, "personal");
    EXPECT_EQ(fresh.form().backspaceMode, "default");
    EXPECT_TRUE(fresh.form().preferUtf8Locale);
    EXPECT_TRUE(fresh.form().useAgentAndDefaultKeys);
}

TEST_F(HostEditorBodyTest, BlankingOptionalFieldsOfAnExistingHostRemovesThem) {
    HostEditorForm form = validForm();
    form.parentGroup = "Group";
    form.startupCommand = "uptime";
    form.proxyJump = "jump";
    form.proxyCommand = "nc %h %p";
    const HostProfile host = saveNew(form);

    HostEditorForm edit = HostEditorForm::fromProfile(host);
    edit.parentGroup = "";
    edit.startupCommand = "   ";
    edit.proxyJump = "";
    edit.proxyCommand = "";
    ASSERT_TRUE(save(edit, host));
    const HostProfile saved = m_store.hosts()[0];
    EXPECT_EQ(saved.id(), host.id());
    EXPECT_EQ(saved.parentGroup(), std::nullopt);
    EXPECT_EQ(saved.startupCommand(), std::nullopt);
    EXPECT_EQ(saved.proxyJump(), std::nullopt);
    EXPECT_EQ(saved.proxyCommand(), std::nullopt);
    const QByteArray file = readFile(filePath());
    EXPECT_TRUE(file.contains("\"parentGroup\": null"));
    EXPECT_TRUE(file.contains("\"proxyCommand\": null"));
}

TEST_F(HostEditorBodyTest, UnknownVaultAndBackspaceModeAreSavedBackUnchanged) {
    HostProfileFields fields;
    fields.name = "odd";
    fields.host = "odd.example";
    fields.username = "u";
    fields.vaultLabel = "team";
    fields.backspaceMode = "ctrlH";
    const HostProfile stored = HostProfile::fromStored("odd-1", fields, true);
    await(m_store.upsertHost(stored, std::nullopt, std::nullopt, false, false));

    ASSERT_TRUE(save(HostEditorForm::fromProfile(stored), stored));
    const HostProfile saved = m_store.hosts()[0];
    EXPECT_EQ(saved.vaultLabel(), "team");
    EXPECT_EQ(saved.backspaceMode(), "ctrlH");
    EXPECT_FALSE(saved.preferMosh()); // a change always turns Mosh off

    HostEditorBody body(m_store, saved);
    body.setVaultLabel("personal");
    body.setBackspaceMode("default");
    ASSERT_TRUE(await(body.save()));
    EXPECT_EQ(m_store.hosts()[0].vaultLabel(), "personal");
    EXPECT_EQ(m_store.hosts()[0].backspaceMode(), "default");
}

// ---- one press, one host ---------------------------------------------------------------

TEST_F(HostEditorBodyTest, PressesWhileSavingAreIgnored) {
    HostEditorBody body(m_store, std::nullopt);
    body.form() = validForm();
    body.form().password = "pw";
    QSignalSpy saved(&body, &HostEditorBody::saved);

    QFuture<bool> first = body.save();
    EXPECT_TRUE(body.isSaving());
    QFuture<bool> second = body.save();
    QFuture<bool> third = body.save();
    EXPECT_FALSE(await(second));
    EXPECT_FALSE(await(third));
    EXPECT_TRUE(await(first));
    EXPECT_FALSE(body.isSaving());
    // A press after the save succeeded, while the sheet slides out, is ignored too.
    EXPECT_FALSE(await(body.save()));
    EXPECT_EQ(saved.count(), 1);
    EXPECT_EQ(m_store.hosts().size(), 1);
    EXPECT_EQ(parseHostsFile(readFile(filePath())).profiles.size(), 1);
}

// ---- failures of the store -------------------------------------------------------------

TEST_F(HostEditorBodyTest, FailingSecureStoreShowsTheErrorAndKeepsTheForm) {
    RefusingSecureStore refusing;
    HostStore store(refusing, m_dir.filePath("refusing/hosts.json"));
    await(store.load());
    HostEditorBody body(store, std::nullopt);
    body.form() = validForm();
    body.form().password = "pw";
    const HostEditorForm typed = body.form();
    QSignalSpy notices(&body, &HostEditorBody::notice);
    QSignalSpy saved(&body, &HostEditorBody::saved);

    EXPECT_FALSE(await(body.save()));
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notices.at(0).at(0).toString(),
              "Could not save host: Secure store: The name is not activatable");
    EXPECT_EQ(saved.count(), 0);
    EXPECT_FALSE(body.isSaving());
    EXPECT_TRUE(store.hosts().isEmpty());
    EXPECT_EQ(body.form().name, typed.name);
    EXPECT_EQ(body.form().host, typed.host);
    EXPECT_EQ(body.form().password, typed.password);

    // The form can be saved again once the press is answered: the failure did not stick.
    notices.clear();
    EXPECT_FALSE(await(body.save()));
    EXPECT_EQ(notices.count(), 1);
}

TEST_F(HostEditorBodyTest, FailingDiskShowsTheErrorAndKeepsTheForm) {
    // The hosts file's folder cannot be made: a plain file sits where it should be.
    QFile blocker(m_dir.filePath("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    HostStore store(m_secrets, m_dir.filePath("blocked/corvane/hosts.json"));
    await(store.load());
    HostEditorBody body(store, std::nullopt);
    body.form() = validForm();
    QSignalSpy notices(&body, &HostEditorBody::notice);
    QSignalSpy saved(&body, &HostEditorBody::saved);

    EXPECT_FALSE(await(body.save()));
    ASSERT_EQ(notices.count(), 1);
    EXPECT_TRUE(notices.at(0).at(0).toString().startsWith("Could not save host: Could not create the folder"))
        << notices.at(0).at(0).toString().toStdString();
    EXPECT_EQ(saved.count(), 0);
    EXPECT_EQ(body.form().host, "web.example.org");
}

// ---- pickKey and sharing ---------------------------------------------------------------

TEST_F(HostEditorBodyTest, PickKeyTakesAPickedPathAndIgnoresACancel) {
    ScriptedFileDialogs dialogs;
    HostEditorBody body(m_store, std::nullopt);
    body.setAuthKind(AuthKind::privateKey);
    QSignalSpy changed(&body, &HostEditorBody::changed);

    dialogs.answerNext(QString("/home/me/.ssh/id_ed25519"));
    await(body.pickKey(nullptr, dialogs));
    EXPECT_EQ(dialogs.titles(), QStringList{"Select private key"});
    EXPECT_EQ(body.form().privateKeyPath, std::optional<QString>("/home/me/.ssh/id_ed25519"));
    EXPECT_EQ(body.keyButtonText(), "/home/me/.ssh/id_ed25519");
    EXPECT_EQ(changed.count(), 1);

    dialogs.answerNext(std::nullopt); // cancelled
    await(body.pickKey(nullptr, dialogs));
    dialogs.answerNext(QString()); // a result without a path
    await(body.pickKey(nullptr, dialogs));
    EXPECT_EQ(body.form().privateKeyPath, std::optional<QString>("/home/me/.ssh/id_ed25519"));
    EXPECT_EQ(changed.count(), 1);

    body.form() = [&] {
        HostEditorForm f = body.form();
        f.host = "h";
        f.user = "u";
        return f;
    }();
    ASSERT_TRUE(await(body.save()));
    EXPECT_EQ(m_store.hosts()[0].privateKeyPath(), std::optional<QString>("/home/me/.ssh/id_ed25519"));
}

TEST_F(HostEditorBodyTest, ShareOnlyShowsANotice) {
    HostEditorBody body(m_store, std::nullopt);
    QSignalSpy notices(&body, &HostEditorBody::notice);
    body.shareHost();
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notices.at(0).at(0).toString(), "Host sharing is not available in this build.");
    EXPECT_TRUE(m_store.hosts().isEmpty());
}
