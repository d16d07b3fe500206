#pragma once

#include <QByteArray>
#include <QString>

#include <QCoroTask>

namespace quedra {

enum class SecretStatus {
    ok,
    notFound,    // the store answered: there is no such item
    unavailable, // no store answered (no session bus, no Secret Service or KWallet)
    failed,      // the store answered but refused or failed (denied, locked, I/O error)
};

struct SecretRead {
    SecretStatus status = SecretStatus::failed;
    QByteArray data;
};

// What a store answered to a write or a removal. `platformText` is the store's own explanation
// when it did not succeed, passed on unchanged.
struct SecretOutcome {
    SecretStatus status = SecretStatus::failed;
    QString platformText;

    bool ok() const { return status == SecretStatus::ok; }
};

// One secret item in some per-user store.
class SecretBackend {
public:
    virtual ~SecretBackend() = default;
    virtual QCoro::Task<SecretRead> read() = 0;
    virtual QCoro::Task<SecretOutcome> write(QByteArray data) = 0;
    virtual QCoro::Task<SecretOutcome> remove() = 0;
};

} // namespace quedra
