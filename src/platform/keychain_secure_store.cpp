/*
 * Stores, reads and removes secrets through QtKeychain, turning each asynchronous job into a
 * QFuture that the job's finished signal completes. Each operation builds a self-deleting job with
 * prepare(), connects a lambda holding a shared QPromise, and starts the job, so the future
 * outlives the call and is finished from the job's completion. Job failures reach callers as a
 * SecureStoreError set on the future. With CORVANE_SECRET_SERVICE, isAvailable() asks the session
 * bus first which names are owned, then which it can start, and answers true when a known store
 * name is in either list.
 */
#include "platform/keychain_secure_store.h"

#include <QPromise>
#include <qt6keychain/keychain.h>

#ifdef CORVANE_SECRET_SERVICE
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

#include <algorithm>
#include <memory>

namespace corvane {

namespace {

// Turns the job's error text into a SecureStoreError such as "Secure store: <text>", the one
// exception type the futures carry.
std::exception_ptr jobError(const QKeychain::Job& job) {
    return std::make_exception_ptr(
        SecureStoreError(QStringLiteral("Secure store: %1").arg(job.errorString()).toStdString()));
}

// Auto-delete frees the job after it emits finished, so no caller owns it; the insecure fallback
// is off, so a missing backend fails instead of keeping the secret in plain text.
template <typename Job> Job* prepare(const QString& service, const QString& key) {
    auto* job = new Job(service);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

#ifdef CORVANE_SECRET_SERVICE
// The bus names of the stores QtKeychain talks to on Linux.
const QStringList kStoreServices{QStringLiteral("org.freedesktop.secrets"),
                                 QStringLiteral("org.kde.kwalletd6"), QStringLiteral("org.kde.kwalletd5"),
                                 QStringLiteral("org.kde.kwalletd")};

QDBusMessage busCall(const QString& method) {
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                          QStringLiteral("/org/freedesktop/DBus"),
                                          QStringLiteral("org.freedesktop.DBus"), method);
}

bool namesAStore(const QStringList& names) {
    return std::any_of(kStoreServices.cbegin(), kStoreServices.cend(),
                       [&](const QString& service) { return names.contains(service); });
}
#endif

} // namespace

KeychainSecureStore::KeychainSecureStore(QString service) : m_service(std::move(service)) {}

QFuture<std::optional<QString>> KeychainSecureStore::read(const QString& key) {
    // Shared so the lambda keeps the promise alive until the job finishes, long after read() has
    // returned the future.
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    auto future = promise->future();
    promise->start();
    auto* job = prepare<QKeychain::ReadPasswordJob>(m_service, key);
    // The job is the connection's context, so the lambda goes away with the job.
    QObject::connect(job, &QKeychain::Job::finished, job, [promise](QKeychain::Job* finished) {
        auto* reader = static_cast<QKeychain::ReadPasswordJob*>(finished);
        // A missing entry is no failure: it resolves to an empty optional, while any other error
        // becomes the future's exception.
        if (reader->error() == QKeychain::NoError)
            promise->addResult(std::optional<QString>(reader->textData()));
        else if (reader->error() == QKeychain::EntryNotFound)
            promise->addResult(std::optional<QString>());
        else
            promise->setException(jobError(*reader));
        promise->finish();
    });
    job->start();
    return future;
}

QFuture<void> KeychainSecureStore::write(const QString& key, const QString& value) {
    auto promise = std::make_shared<QPromise<void>>();
    auto future = promise->future();
    promise->start();
    auto* job = prepare<QKeychain::WritePasswordJob>(m_service, key);
    job->setTextData(value);
    QObject::connect(job, &QKeychain::Job::finished, job, [promise](QKeychain::Job* finished) {
        if (finished->error() != QKeychain::NoError)
            promise->setException(jobError(*finished));
        promise->finish();
    });
    job->start();
    return future;
}

QFuture<void> KeychainSecureStore::remove(const QString& key) {
    auto promise = std::make_shared<QPromise<void>>();
    auto future = promise->future();
    promise->start();
    auto* job = prepare<QKeychain::DeletePasswordJob>(m_service, key);
    QObject::connect(job, &QKeychain::Job::finished, job, [promise](QKeychain::Job* finished) {
        // Removing a key that is absent counts as success, so removing twice is not an error.
        if (finished->error() != QKeychain::NoError && finished->error() != QKeychain::EntryNotFound)
            promise->setException(jobError(*finished));
        promise->finish();
    });
    job->start();
    return future;
}

QFuture<bool> KeychainSecureStore::isAvailable() {
#ifdef CORVANE_SECRET_SERVICE
    // With no session bus connection no store can be reached, so the answer is a ready false.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return QtFuture::makeReadyFuture(false);
    auto promise = std::make_shared<QPromise<bool>>();
    auto future = promise->future();
    promise->start();
    // The names owned now (a store started by hand), then those the bus can start. The
    // application owns the calls still waiting when it ends.
    QObject* app = QCoreApplication::instance();
    auto* running = new QDBusPendingCallWatcher(bus.asyncCall(busCall(QStringLiteral("ListNames"))), app);
    QObject::connect(running, &QDBusPendingCallWatcher::finished, running,
                     [promise, bus, app](QDBusPendingCallWatcher* done) {
                         // deleteLater rather than delete, since the watcher is still inside its
                         // own finished signal.
                         done->deleteLater();
                         const QDBusPendingReply<QStringList> owned = *done;
                         // A store already running settles it without the second call; a failed
                         // ListNames falls through to the activatable check instead of answering
                         // false.
                         if (!owned.isError() && namesAStore(owned.value())) {
                             promise->addResult(true);
                             promise->finish();
                             return;
                         }
                         auto* startable = new QDBusPendingCallWatcher(
                             bus.asyncCall(busCall(QStringLiteral("ListActivatableNames"))), app);
                         QObject::connect(startable, &QDBusPendingCallWatcher::finished, startable,
                                          [promise](QDBusPendingCallWatcher* answer) {
                                              answer->deleteLater();
                                              const QDBusPendingReply<QStringList> names = *answer;
                                              // An error on this call means false; otherwise true
                                              // when the bus can start any known store.
                                              promise->addResult(!names.isError() &&
                                                                 namesAStore(names.value()));
                                              promise->finish();
                                          });
                     });
    return future;
#else
    // Without the Secret Service build the system's store is taken as present, so the answer is a
    // ready true.
    return QtFuture::makeReadyFuture(true);
#endif
}

} // namespace corvane
