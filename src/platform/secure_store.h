#pragma once
// The operating system's secure credential store, reduced to what the product needs:
// read, write and delete one text under a key. Every operation is asynchronous and fails
// its future with SecureStoreError when the store refuses or is unreachable.
#include <QFuture>
#include <QString>

#include <optional>
#include <stdexcept>

namespace corvane {

class SecureStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SecureStore {
public:
    virtual ~SecureStore() = default;
    // The stored text, or nullopt when the key holds nothing.
    virtual QFuture<std::optional<QString>> read(const QString& key) = 0;
    virtual QFuture<void> write(const QString& key, const QString& value) = 0;
    // Deleting a key that holds nothing succeeds.
    virtual QFuture<void> remove(const QString& key) = 0;
    // Whether a store runs on this desktop at all; false when every operation can only
    // fail because there is no store to ask (unlike a store that is locked or refuses).
    virtual QFuture<bool> isAvailable() { return QtFuture::makeReadyFuture(true); }
};

} // namespace corvane
