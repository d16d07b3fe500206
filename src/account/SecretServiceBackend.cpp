/*
 * Runs QtKeychain's read, write and delete jobs as coroutines and translates their results into
 * the SecretBackend types. Each operation makes its own job, awaits run on it and only then takes
 * the error and data from it, so the job has to outlive the wait. statusOf reduces the library's
 * error codes to the four statuses from which TokenKeychain chooses its next step.
 */
#include "account/SecretServiceBackend.h"

#include <qt6keychain/keychain.h>

#include <QCoroSignal>

#include <memory>

namespace quedra {
namespace {

// The coroutine may resume from inside the job's own finished signal, where a plain delete would
// destroy the object that is still emitting.
struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

template<typename Job>
using JobPointer = std::unique_ptr<Job, DeleteLater>;

template<typename Job>
JobPointer<Job> makeJob(const QString &service, const QString &account)
{
    JobPointer<Job> job(new Job(service));
    // The JobPointer owns the job, and its results are read after it has finished, so it must not
    // delete itself.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(account);
    return job;
}

QCoro::Task<> finishedSignal(QKeychain::Job *job)
{
    co_await qCoro(job, &QKeychain::Job::finished);
}

// Starts the job and waits for it. The wait is armed before the start, because a backend may
// report some failures (no D-Bus, for one) from inside start().
QCoro::Task<> run(QKeychain::Job *job)
{
    // A QCoro task starts eagerly: this call already runs up to its co_await and connects to the
    // signal.
    QCoro::Task<> finished = finishedSignal(job);
    job->start();
    co_await finished;
}

SecretStatus statusOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return SecretStatus::ok;
    case QKeychain::EntryNotFound:
        return SecretStatus::notFound;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    case QKeychain::OtherError: // QtKeychain's code for "no session bus" and "no such service"
        return SecretStatus::unavailable;
    // Unlike unavailable, these keep TokenKeychain::write from putting the tokens in the file.
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied:
        return SecretStatus::failed;
    }
    return SecretStatus::failed;
}

SecretOutcome outcomeOf(const QKeychain::Job &job)
{
    const SecretStatus status = statusOf(job.error());
    return SecretOutcome{status, status == SecretStatus::ok ? QString() : job.errorString()};
}

} // namespace

SecretServiceBackend::SecretServiceBackend(QString service, QString account)
    : m_service(std::move(service))
    , m_account(std::move(account))
{
}

QCoro::Task<SecretRead> SecretServiceBackend::read()
{
    const auto job = makeJob<QKeychain::ReadPasswordJob>(m_service, m_account);
    co_await run(job.get());
    const SecretStatus status = statusOf(job->error());
    co_return SecretRead{status, status == SecretStatus::ok ? job->binaryData() : QByteArray()};
}

QCoro::Task<SecretOutcome> SecretServiceBackend::write(QByteArray data)
{
    const auto job = makeJob<QKeychain::WritePasswordJob>(m_service, m_account);
    job->setBinaryData(data);
    co_await run(job.get());
    co_return outcomeOf(*job);
}

QCoro::Task<SecretOutcome> SecretServiceBackend::remove()
{
    const auto job = makeJob<QKeychain::DeletePasswordJob>(m_service, m_account);
    co_await run(job.get());
    co_return outcomeOf(*job);
}

} // namespace quedra
