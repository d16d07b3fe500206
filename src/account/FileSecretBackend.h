#pragma once

#include "account/SecretBackend.h"

#include <QString>

namespace quedra {

// A secret in a file that only the user can read or write (mode 0600), written atomically.
class FileSecretBackend final : public SecretBackend {
public:
    explicit FileSecretBackend(QString filePath);

    QString filePath() const { return m_filePath; }

    QCoro::Task<SecretRead> read() override;
    QCoro::Task<SecretOutcome> write(QByteArray data) override;
    QCoro::Task<SecretOutcome> remove() override;

private:
    QString m_filePath;
};

} // namespace quedra
