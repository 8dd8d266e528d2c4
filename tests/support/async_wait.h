#pragma once
// Waiting in tests without blocking the UI thread: the event loop keeps running, so
// continuations queued on the UI thread still run while the test waits.
#include <QFuture>
#include <QTest>

#include <chrono>

namespace corvane::test {

inline constexpr int kDefaultWaitMs = 20000;

// Spins the event loop until the future is finished; returns false on timeout.
template <typename T>
bool waitFor(const QFuture<T>& future, int timeoutMs = kDefaultWaitMs) {
    return QTest::qWaitFor([&] { return future.isFinished(); }, timeoutMs);
}

// Waits for the future and returns its result, rethrowing the exception it failed with.
template <typename T>
T await(QFuture<T> future, int timeoutMs = kDefaultWaitMs) {
    if (!waitFor(future, timeoutMs))
        throw std::runtime_error("timed out waiting for a future");
    if constexpr (std::is_void_v<T>) {
        future.waitForFinished(); // rethrows a stored exception
    } else {
        return future.result(); // rethrows a stored exception
    }
}

} // namespace corvane::test
