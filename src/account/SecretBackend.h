#pragma once

#include <QByteArray>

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

// One secret item in some per-user store.
class SecretBackend {
public:
    virtual ~SecretBackend() = default;
    virtual QCoro::Task<SecretRead> read() = 0;
    virtual QCoro::Task<SecretStatus> write(QByteArray data) = 0;
    virtual QCoro::Task<SecretStatus> remove() = 0;
};

} // namespace quedra
