#pragma once
#include "platform/secure_store.h"

namespace corvane {

// SecureStore on QtKeychain: Credential Manager, Keychain, or the Secret Service.
// Never falls back to a plain-text file.
class KeychainSecureStore final : public SecureStore {
public:
    explicit KeychainSecureStore(QString service = QStringLiteral("corvane"));

    QFuture<std::optional<QString>> read(const QString& key) override;
    QFuture<void> write(const QString& key, const QString& value) override;
    QFuture<void> remove(const QString& key) override;
    // On Linux: a Secret Service (or KWallet) runs on the session bus or the bus starts one
    // on first use. Elsewhere the system's store is always there.
    QFuture<bool> isAvailable() override;

private:
    QString m_service;
};

} // namespace corvane
