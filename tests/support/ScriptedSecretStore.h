#pragma once

// Header-only: for tests that link quedra_account.

#include "account/SecretBackend.h"

#include <QCoroTimer>
#include <QList>
#include <QStringList>

#include <optional>

namespace quedra::test {

// A secret store in memory whose answers the test decides. `delaysMs` makes successive
// operations wait that long, so that overlapping calls would finish out of order if the caller
// let them overlap.
class ScriptedSecretStore final : public SecretBackend {
public:
    std::optional<QByteArray> item;
    SecretStatus failure = SecretStatus::ok; // anything else: every operation answers this
    // Only writes, or only removals, answer this (when not ok), with `platformText`.
    SecretStatus writeFailure = SecretStatus::ok;
    SecretStatus removeFailure = SecretStatus::ok;
    QString platformText = QStringLiteral("scripted refusal");
    QList<int> delaysMs;
    QStringList calls;

    QCoro::Task<SecretRead> read() override
    {
        co_await pause();
        calls << QStringLiteral("read");
        if (failure != SecretStatus::ok)
            co_return SecretRead{failure, {}};
        co_return item ? SecretRead{SecretStatus::ok, *item} : SecretRead{SecretStatus::notFound, {}};
    }

    QCoro::Task<SecretOutcome> write(QByteArray data) override
    {
        co_await pause();
        calls << QStringLiteral("write");
        if (const SecretStatus refusal = failure != SecretStatus::ok ? failure : writeFailure; refusal != SecretStatus::ok)
            co_return SecretOutcome{refusal, platformText};
        item = data;
        co_return SecretOutcome{SecretStatus::ok, {}};
    }

    QCoro::Task<SecretOutcome> remove() override
    {
        co_await pause();
        calls << QStringLiteral("remove");
        if (const SecretStatus refusal = failure != SecretStatus::ok ? failure : removeFailure; refusal != SecretStatus::ok)
            co_return SecretOutcome{refusal, platformText};
        const bool had = item.has_value();
        item.reset();
        co_return SecretOutcome{had ? SecretStatus::ok : SecretStatus::notFound, {}};
    }

private:
    QCoro::Task<> pause()
    {
        if (!delaysMs.isEmpty())
            co_await QCoro::sleepFor(std::chrono::milliseconds(delaysMs.takeFirst()));
    }
};

} // namespace quedra::test
