#pragma once

#include "account/SecretBackend.h"

#include <QString>

namespace quedra {

// An item of the desktop's secret store (Secret Service or KWallet) through QtKeychain. Its own
// insecure fallback stays off: it does nothing with libsecret, and choosing where secrets go when
// no store answers is TokenKeychain's job.
class SecretServiceBackend final : public SecretBackend {
public:
    SecretServiceBackend(QString service, QString account);

    QCoro::Task<SecretRead> read() override;
    QCoro::Task<SecretOutcome> write(QByteArray data) override;
    QCoro::Task<SecretOutcome> remove() override;

private:
    QString m_service;
    QString m_account;
};

} // namespace quedra
