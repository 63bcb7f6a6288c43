/*
 * Reads, writes and deletes keychain entries as coroutines around QtKeychain jobs. Each call
 * creates one job under the service name, sets its key, starts it and suspends until the finished
 * signal. A failure comes back as false or as no value.
 */
#include "plugins/keychain_secure_storage.h"

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

namespace {

// Runs a keychain job to its end; the job deletes itself afterwards.
Task<bool> finish(QKeychain::Job *job) {
    // With auto-delete on, the job could be gone before its error is read; deleteLater() below
    // takes over. The guard turns null if something else destroys the job during the wait.
    job->setAutoDelete(false);
    QPointer<QKeychain::Job> guard(job);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    const bool ok = guard && guard->error() == QKeychain::NoError;
    if (guard) guard->deleteLater();
    co_return ok;
}

} // namespace

KeychainSecureStorage::KeychainSecureStorage(QString service) : _service(std::move(service)) {}

Task<std::optional<QString>> KeychainSecureStorage::read(const QString &key) {
    auto *job = new QKeychain::ReadPasswordJob(_service);
    job->setKey(key);
    QPointer<QKeychain::ReadPasswordJob> guard(job);
    job->setAutoDelete(false);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    // The steps of finish() are repeated here because the text must be taken from the job before
    // it is deleted.
    if (!guard) co_return std::nullopt;
    std::optional<QString> value;
    if (guard->error() == QKeychain::NoError) value = guard->textData();
    guard->deleteLater();
    co_return value;
}

Task<bool> KeychainSecureStorage::write(const QString &key, const QString &value) {
    auto *job = new QKeychain::WritePasswordJob(_service);
    job->setKey(key);
    job->setTextData(value);
    co_return co_await finish(job);
}

Task<bool> KeychainSecureStorage::remove(const QString &key) {
    auto *job = new QKeychain::DeletePasswordJob(_service);
    job->setKey(key);
    co_return co_await finish(job);
}
