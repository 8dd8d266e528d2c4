#include "platform/keychain_secure_store.h"

#include <QPromise>
#include <qt6keychain/keychain.h>

#include <memory>

namespace corvane {

namespace {

std::exception_ptr jobError(const QKeychain::Job& job) {
    return std::make_exception_ptr(
        SecureStoreError(QStringLiteral("Secure store: %1").arg(job.errorString()).toStdString()));
}

template <typename Job> Job* prepare(const QString& service, const QString& key) {
    auto* job = new Job(service);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

} // namespace

KeychainSecureStore::KeychainSecureStore(QString service) : m_service(std::move(service)) {}

QFuture<std::optional<QString>> KeychainSecureStore::read(const QString& key) {
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    auto future = promise->future();
    promise->start();
    auto* job = prepare<QKeychain::ReadPasswordJob>(m_service, key);
    QObject::connect(job, &QKeychain::Job::finished, job, [promise](QKeychain::Job* finished) {
        auto* reader = static_cast<QKeychain::ReadPasswordJob*>(finished);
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
        if (finished->error() != QKeychain::NoError && finished->error() != QKeychain::EntryNotFound)
            promise->setException(jobError(*finished));
        promise->finish();
    });
    job->start();
    return future;
}

} // namespace corvane
