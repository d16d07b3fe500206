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

    QCoro::Task<SecretStatus> write(QByteArray data) override
    {
        co_await pause();
        calls << QStringLiteral("write");
        if (failure != SecretStatus::ok)
            co_return failure;
        item = data;
        co_return SecretStatus::ok;
    }

    QCoro::Task<SecretStatus> remove() override
    {
        co_await pause();
        calls << QStringLiteral("remove");
        if (failure != SecretStatus::ok)
            co_return failure;
        const bool had = item.has_value();
        item.reset();
        co_return had ? SecretStatus::ok : SecretStatus::notFound;
    }

private:
    QCoro::Task<> pause()
    {
        if (!delaysMs.isEmpty())
            co_await QCoro::sleepFor(std::chrono::milliseconds(delaysMs.takeFirst()));
    }
};

} // namespace quedra::test
