#pragma once
// Waiting on futures from the SFTP browser: the continuation runs on the owner's thread
// and only while the owner still exists, so a result that arrives after the browser has
// gone is dropped without touching it.
#include "ssh/sftp_protocol.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QUnhandledException>

#include <exception>
#include <optional>

namespace corvane {

template <typename T, typename F> void whenFinished(QObject* owner, const QFuture<T>& future, F fn) {
    // The watcher is the owner's child: when the owner goes, so does the connection.
    auto* watcher = new QFutureWatcher<T>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, fn = std::move(fn)]() mutable {
        watcher->deleteLater();
        fn(watcher->future());
    });
    watcher->setFuture(future);
}

// The value of a finished future, or the text of what it failed with.
template <typename T> struct AsyncOutcome {
    std::optional<T> value; // set on success (for void: std::monostate-like flag)
    QString error;
};

inline QString describeException(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const QUnhandledException& e) {
        if (e.exception())
            return describeException(e.exception());
        return QStringLiteral("Unknown error");
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

template <typename T> AsyncOutcome<T> takeOutcome(const QFuture<T>& future) {
    AsyncOutcome<T> out;
    try {
        QFuture<T> f = future;
        f.waitForFinished(); // rethrows a stored exception
        if (f.isCanceled() || f.resultCount() == 0) {
            out.error = QStringLiteral("Operation canceled");
            return out;
        }
        out.value = f.result();
    } catch (...) {
        out.error = describeException(std::current_exception());
    }
    return out;
}

// What a finished future failed with; null when it did not fail.
template <typename T> std::exception_ptr failureOf(const QFuture<T>& future) {
    try {
        QFuture<T>(future).waitForFinished(); // rethrows a stored exception
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Whether a finished future failed because the connection or the SFTP channel was lost.
template <typename T> bool endedByConnectionLoss(const QFuture<T>& future) {
    try {
        QFuture<T>(future).waitForFinished(); // rethrows a stored exception
    } catch (const SftpError& error) {
        return error.isConnectionLoss();
    } catch (...) {
    }
    return false;
}

// Whether a finished future was cancelled, rather than failed: a future that failed counts
// as cancelled too.
template <typename T> bool endedCancelled(const QFuture<T>& future) {
    try {
        QFuture<T>(future).waitForFinished(); // rethrows a stored exception
    } catch (...) {
        return false;
    }
    return future.isCanceled();
}

// For QFuture<void>: true on success, else the error text.
inline AsyncOutcome<bool> takeVoidOutcome(const QFuture<void>& future) {
    AsyncOutcome<bool> out;
    try {
        QFuture<void> f = future;
        f.waitForFinished();
        if (f.isCanceled()) {
            out.error = QStringLiteral("Operation canceled");
            return out;
        }
        out.value = true;
    } catch (...) {
        out.error = describeException(std::current_exception());
    }
    return out;
}

} // namespace corvane
