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

private:
    QString m_service;
};

} // namespace corvane
