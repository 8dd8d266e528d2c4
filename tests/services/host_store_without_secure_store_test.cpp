// The host store on a desktop where no secure store runs: the real QtKeychain store on a
// private session bus that cannot start one (tests/support/without-secret-service), and
// real files in a temporary folder.
#include "models/hosts_file.h"
#include "platform/keychain_secure_store.h"
#include "services/host_store.h"
#include "support/async_wait.h"
#include "support/qt_printers.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace corvane;
using corvane::test::await;

namespace {

HostProfile makeHost(const QString& name, AuthKind kind) {
    HostProfileFields f;
    f.name = name;
    f.host = name + ".example.org";
    f.username = "admin";
    f.authKind = kind;
    if (kind == AuthKind::privateKey)
        f.privateKeyPath = "/keys/" + name;
    return HostProfile::create(f);
}

class HostStoreWithoutSecureStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // Without this, every case below could pass against a working store.
        ASSERT_FALSE(await(m_secrets.isAvailable()))
            << "run through tests/support/without-secret-service (ctest does)";
        await(m_store.load());
    }

    QString filePath() const { return m_dir.filePath("corvane/hosts.json"); }

    QTemporaryDir m_dir;
    KeychainSecureStore m_secrets;
    HostStore m_store{m_secrets, filePath()};
};

} // namespace

TEST_F(HostStoreWithoutSecureStoreTest, SavesWithoutASecretSucceedAndSecretsFail) {
    EXPECT_FALSE(await(m_store.secureStoreAvailable()));
    struct Case {
        const char* name;
        AuthKind kind;
        std::optional<QString> password, passphrase;
        bool saved;
    };
    // The editor asks to clear the other kind's secret with every save.
    const Case cases[] = {
        {"key host without a passphrase", AuthKind::privateKey, std::nullopt, std::nullopt, true},
        {"password host with the password left blank", AuthKind::password, std::nullopt, std::nullopt, true},
        {"password host with a password", AuthKind::password, QString("pw"), std::nullopt, false},
        {"key host with a passphrase", AuthKind::privateKey, std::nullopt, QString("words"), false},
    };
    int savedHosts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HostProfile host = makeHost(c.name, c.kind);
        const bool byKey = c.kind == AuthKind::privateKey;
        bool failedWithStoreError = false;
        try {
            await(m_store.upsertHost(host, c.password, c.passphrase, byKey, !byKey));
        } catch (const SecureStoreError&) {
            failedWithStoreError = true;
        }
        EXPECT_EQ(failedWithStoreError, !c.saved);
        savedHosts += c.saved ? 1 : 0;
        EXPECT_EQ(m_store.hosts().size(), savedHosts);
        // Never in the file in its place.
        QFile file(filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_EQ(bytes, serializeHostsFile(m_store.hosts()));
        for (const std::optional<QString>& secret : {c.password, c.passphrase}) {
            if (secret) {
                EXPECT_FALSE(bytes.contains(secret->toUtf8()));
            }
        }
    }

    // An absent store holds nothing: reading finds nothing, removing a host succeeds.
    const HostProfile first = m_store.hosts().first();
    EXPECT_EQ(await(m_store.readPassword(first.id())), std::nullopt);
    EXPECT_EQ(await(m_store.readKeyPassphrase(first.id())), std::nullopt);
    await(m_store.removeHost(first.id()));
    EXPECT_EQ(m_store.hosts().size(), savedHosts - 1);

    // A secret given at connect time cannot be kept either.
    EXPECT_THROW(await(m_store.writeKeyPassphrase(first.id(), "words")), SecureStoreError);
}
