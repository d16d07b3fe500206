#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <optional>

namespace quedra {

// The one error of the Google account, Drive and upload subsystems. Every case has a fixed
// Spanish description that the screens show unchanged.
struct DriveError {
    enum class Kind {
        oauth,
        http,
        notConfigured,
        notSignedIn,
        reauthorizationRequired,
        cancelled,
        invalidResponse,
        missingLocalFile,
        answerTooLarge,  // a success answer whose body ran past the cap (drive/UploadRule.h)
        listingTooLong,  // a listing past its bound of pages or entries
    };

    Kind kind = Kind::invalidResponse;
    // oauth: Google's error code and its optional description.
    QString code;
    std::optional<QString> oauthDescription;
    // http: the status and the reason and message of Google's error envelope.
    int status = 0;
    std::optional<QString> reason;
    std::optional<QString> message;

    static DriveError oauth(const QString &code, const std::optional<QString> &description = std::nullopt);
    static DriveError http(int status, const std::optional<QString> &reason = std::nullopt,
                           const std::optional<QString> &message = std::nullopt);
    static DriveError notConfigured() { return withKind(Kind::notConfigured); }
    static DriveError notSignedIn() { return withKind(Kind::notSignedIn); }
    static DriveError reauthorizationRequired() { return withKind(Kind::reauthorizationRequired); }
    static DriveError cancelled() { return withKind(Kind::cancelled); }
    static DriveError invalidResponse() { return withKind(Kind::invalidResponse); }
    static DriveError missingLocalFile() { return withKind(Kind::missingLocalFile); }
    static DriveError answerTooLarge() { return withKind(Kind::answerTooLarge); }
    static DriveError listingTooLong() { return withKind(Kind::listingTooLong); }

    QString description() const;

    friend bool operator==(const DriveError &, const DriveError &) = default;

private:
    static DriveError withKind(Kind kind)
    {
        DriveError error;
        error.kind = kind;
        return error;
    }
};

// Turns a non-2xx answer into `http`, reading Google's error envelope
// {"error": {"message": ..., "errors": [{"reason": ...}]}} when the body holds one.
DriveError driveHTTPError(int status, const QByteArray &body);

} // namespace quedra

Q_DECLARE_METATYPE(quedra::DriveError)
