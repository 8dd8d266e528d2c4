#pragma once
// A secure store that refuses every operation. The real Secret Service cannot be made to
// fail on demand, so this stands in for one that is locked or not running.
#include "platform/secure_store.h"

#include <QFutureInterface>

namespace corvane::test {

class RefusingSecureStore final : public SecureStore {
public:
    static constexpr const char* kError = "Secure store: The name is not activatable";

    QFuture<std::optional<QString>> read(const QString&) override { return fail<std::optional<QString>>(); }
    QFuture<void> write(const QString&, const QString&) override { return fail<void>(); }
    QFuture<void> remove(const QString&) override { return fail<void>(); }

private:
    template <typename T> static QFuture<T> fail() {
        QFutureInterface<T> failed;
        failed.reportStarted();
        failed.reportException(std::make_exception_ptr(SecureStoreError(kError)));
        failed.reportFinished();
        return failed.future();
    }
};

} // namespace corvane::test
