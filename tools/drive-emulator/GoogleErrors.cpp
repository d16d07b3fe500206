/*
 * Builds the error answers in the two shapes clients expect. Drive errors wrap code, message and a
 * one-item list in an "error" object, and the Drive helpers all end in driveError; OAuth errors
 * are a flat object made by oauthError. driveFaultDefault picks a Drive error from a bare status
 * code.
 */
#include "GoogleErrors.h"

#include <QJsonArray>
#include <QJsonObject>

namespace quedra::emulator {

// The message appears twice, at the top and in the list item, while reason and domain are in the
// item alone.
HttpResponse driveError(int status, const QString &reason, const QString &message, const QString &domain,
                        const QString &location, const QString &locationType)
{
    QJsonObject item{
        {QStringLiteral("domain"), domain},
        {QStringLiteral("reason"), reason},
        {QStringLiteral("message"), message},
    };
    // Empty location parts are left out instead of being sent as empty strings.
    if (!locationType.isEmpty())
        item.insert(QStringLiteral("locationType"), locationType);
    if (!location.isEmpty())
        item.insert(QStringLiteral("location"), location);
    const QJsonObject error{
        {QStringLiteral("code"), status},
        {QStringLiteral("message"), message},
        {QStringLiteral("errors"), QJsonArray{item}},
    };
    return HttpResponse::json(status, QJsonDocument(QJsonObject{{QStringLiteral("error"), error}}));
}

HttpResponse driveBadRequest(const QString &message, const QString &reason)
{
    return driveError(400, reason, message);
}

// The location names the request parameter at fault, so a client can tell which one was refused.
HttpResponse driveInvalidParameter(const QString &parameter, const QString &message)
{
    return driveError(400, QStringLiteral("invalid"), message, QStringLiteral("global"), parameter,
                       QStringLiteral("parameter"));
}

HttpResponse driveNotFound(const QString &fileId)
{
    return driveError(404, QStringLiteral("notFound"), QStringLiteral("File not found: %1.").arg(fileId),
                       QStringLiteral("global"), QStringLiteral("fileId"), QStringLiteral("parameter"));
}

HttpResponse driveAuthError()
{
    HttpResponse response =
        driveError(401, QStringLiteral("authError"), QStringLiteral("Invalid Credentials"),
                    QStringLiteral("global"), QStringLiteral("Authorization"), QStringLiteral("header"));
    // The JSON body alone would lack the challenge that HTTP expects with a 401.
    response.setHeader("WWW-Authenticate",
                       "Bearer realm=\"https://accounts.google.com/\", error=\"invalid_token\"");
    return response;
}

// Unlike driveNotFound this names no fileId location, because the session is what is missing, not
// a file.
HttpResponse driveUploadSessionGone()
{
    return driveError(404, QStringLiteral("notFound"),
                       QStringLiteral("The upload session was not found or has expired."));
}

// Used when a fault has a status but no body. 403 and 429 are both rate limits in the usageLimits
// domain and differ in their reason; 404 stays general because no file id is known here.
HttpResponse driveFaultDefault(int status)
{
    switch (status) {
    case 400: return driveBadRequest(QStringLiteral("Bad Request"));
    case 401: return driveAuthError();
    case 403:
        return driveError(403, QStringLiteral("userRateLimitExceeded"),
                           QStringLiteral("User Rate Limit Exceeded"), QStringLiteral("usageLimits"));
    case 404: return driveError(404, QStringLiteral("notFound"), QStringLiteral("Not Found"));
    case 429:
        return driveError(429, QStringLiteral("rateLimitExceeded"), QStringLiteral("Rate Limit Exceeded"),
                           QStringLiteral("usageLimits"));
    case 500: return driveError(500, QStringLiteral("backendError"), QStringLiteral("Backend Error"));
    case 502: return driveError(502, QStringLiteral("backendError"), QStringLiteral("Bad Gateway"));
    case 503: return driveError(503, QStringLiteral("backendError"), QStringLiteral("Service Unavailable"));
    case 504: return driveError(504, QStringLiteral("backendError"), QStringLiteral("Gateway Timeout"));
    default:
        // A status without a case, such as 507, keeps its number and takes its message from
        // reasonPhrase.
        return driveError(status, QStringLiteral("backendError"), QString::fromLatin1(reasonPhrase(status)));
    }
}

HttpResponse oauthError(int status, const QString &code, const QString &description)
{
    QJsonObject body{{QStringLiteral("error"), code}};
    // The description is optional, so an empty one is omitted and the body holds just the code.
    if (!description.isEmpty())
        body.insert(QStringLiteral("error_description"), description);
    return HttpResponse::json(status, QJsonDocument(body));
}

} // namespace quedra::emulator
