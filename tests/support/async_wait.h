#pragma once
// Waiting in tests without blocking the UI thread: the event loop keeps running, so
// continuations queued on the UI thread still run while the test waits.
#include <QCoreApplication>
#include <QFuture>
#include <QTest>

#include <chrono>
#include <memory>

namespace corvane::test {

inline constexpr int kDefaultWaitMs = 20000;

// Spins the event loop until the future is finished; returns false on timeout.
template <typename T> bool waitFor(const QFuture<T>& future, int timeoutMs = kDefaultWaitMs) {
    return QTest::qWaitFor([&] { return future.isFinished(); }, timeoutMs);
}

// Waits for the future and returns its result, rethrowing the exception it failed with.
template <typename T> T await(QFuture<T> future, int timeoutMs = kDefaultWaitMs) {
    if (!waitFor(future, timeoutMs))
        throw std::runtime_error("timed out waiting for a future");
    if constexpr (std::is_void_v<T>) {
        future.waitForFinished(); // rethrows a stored exception
    } else {
        return future.result(); // rethrows a stored exception
    }
}

// Spins the event loop until everything posted to this thread before the call has been
// handled: a call queued behind it marks the end (posted events are handled in order).
// Work those events queue in turn may still be waiting. For checks that something queued
// did not happen; returns false on timeout.
inline bool drainPostedEvents(int timeoutMs = kDefaultWaitMs) {
    auto reached = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [reached] { *reached = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&] { return *reached; }, timeoutMs);
}

} // namespace corvane::test
