#pragma once

#include "drive/DriveError.h"

#include <QNetworkReply>
#include <QString>

#include <variant>

namespace quedra {

// No HTTP answer arrived: the transport's own error, passed on unchanged.
struct NetworkError {
    QNetworkReply::NetworkError code = QNetworkReply::UnknownNetworkError;
    QString message;

    friend bool operator==(const NetworkError &, const NetworkError &) = default;
};

// An answer arrived but did not decode into the expected record.
struct DecodingError {
    QString detail; // for diagnostics, never shown; may quote the answer but never a token

    friend bool operator==(const DecodingError &, const DecodingError &) = default;
};

// Why an operation of the account, Drive or upload subsystems failed.
class Failure {
public:
    Failure(DriveError error) : m_value(std::move(error)) {}
    Failure(NetworkError error) : m_value(std::move(error)) {}
    Failure(DecodingError error) : m_value(std::move(error)) {}

    const DriveError *driveError() const { return std::get_if<DriveError>(&m_value); }
    const NetworkError *networkError() const { return std::get_if<NetworkError>(&m_value); }
    const DecodingError *decodingError() const { return std::get_if<DecodingError>(&m_value); }

    bool is(DriveError::Kind kind) const { return driveError() && driveError()->kind == kind; }

    // The text shown to the user.
    QString description() const;

    friend bool operator==(const Failure &, const Failure &) = default;

private:
    std::variant<DriveError, NetworkError, DecodingError> m_value;
};

} // namespace quedra
