#pragma once

#include "drive/DriveError.h"

#include <QNetworkReply>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

namespace quedra {

// What the upload pipeline does about a failure. Decided once, where the failure happens, and
// carried with it (also from the transfer agent) so that nobody downstream sorts it again.
enum class Severity {
    connectivity, // no usable connection: try again soon; the attempt does not count
    job,          // this attempt failed: back off; the attempt counts
    localFile,    // a file of this device could not be read, copied or written
    fatal,        // nothing works until the user acts (configuration, sign-in)
};

QString severityName(Severity severity);
std::optional<Severity> severityFromName(const QString &name);

// No HTTP answer arrived. Made by transportFailure (or for the transfer agent's own conditions);
// `code` is Qt's, `message` the platform's text or our own, never with a request's secrets.
struct NetworkError {
    Severity severity = Severity::job; // connectivity or job
    QNetworkReply::NetworkError code = QNetworkReply::UnknownNetworkError;
    QString message;

    friend bool operator==(const NetworkError &, const NetworkError &) = default;
};

// A file of this device (an upload's body, a copy, a temporary part) could not be used.
struct LocalFileError {
    QString message; // the platform's text

    friend bool operator==(const LocalFileError &, const LocalFileError &) = default;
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
    Failure(LocalFileError error) : m_value(std::move(error)) {}
    Failure(DecodingError error) : m_value(std::move(error)) {}

    const DriveError *driveError() const { return std::get_if<DriveError>(&m_value); }
    const NetworkError *networkError() const { return std::get_if<NetworkError>(&m_value); }
    const LocalFileError *localFileError() const { return std::get_if<LocalFileError>(&m_value); }
    const DecodingError *decodingError() const { return std::get_if<DecodingError>(&m_value); }

    bool is(DriveError::Kind kind) const { return driveError() && driveError()->kind == kind; }

    Severity severity() const;
    // Qt's transport code; NoError for anything but a NetworkError.
    QNetworkReply::NetworkError networkCode() const;

    // The text shown to the user.
    QString description() const;

    friend bool operator==(const Failure &, const Failure &) = default;

private:
    std::variant<DriveError, NetworkError, LocalFileError, DecodingError> m_value;
};

// How a request that got no HTTP answer ended, as its sender saw it.
struct TransportEnd {
    QNetworkReply::NetworkError error = QNetworkReply::NoError; // the reply's
    QString errorText;                                          // the reply's errorString()
    // The sender's own time limit (silence, lifetime) aborted the request.
    bool deadlineRanOut = false;
    // The body file could not be read (not opened, a read failed, or it ended early): why.
    std::optional<QString> unreadableBody;
};

// The one place transport failures are sorted. A body that could not be read is the local file's
// fault whatever Qt made of it; an abort the sender did not order by its deadline is a cancel.
// The query and user info of `url` never reach the text.
Failure transportFailure(const TransportEnd &end, const QUrl &url);

// The body file ended before the length announced when its upload started.
QString bodyFileShrankText();

// An error text with the request's secrets (query, user info) taken out of any URL it quotes.
QString redactedErrorText(QString text, const QUrl &url);

} // namespace quedra
