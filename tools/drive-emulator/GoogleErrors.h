#pragma once

#include "HttpMessage.h"

#include <QString>

namespace quedra::emulator {

// Drive's JSON error envelope:
// {"error":{"code":..,"message":..,"errors":[{"domain":..,"reason":..,"message":..}]}}
HttpResponse driveError(int status, const QString &reason, const QString &message,
                        const QString &domain = QStringLiteral("global"), const QString &location = {},
                        const QString &locationType = {});
HttpResponse driveBadRequest(const QString &message, const QString &reason = QStringLiteral("badRequest"));
HttpResponse driveInvalidParameter(const QString &parameter, const QString &message);
HttpResponse driveNotFound(const QString &fileId);
HttpResponse driveAuthError();
HttpResponse driveUploadSessionGone();
// Default body of an injected Drive fault with this status.
HttpResponse driveFaultDefault(int status);

// The OAuth endpoints' shape: {"error": code, "error_description": text}.
HttpResponse oauthError(int status, const QString &code, const QString &description);

} // namespace quedra::emulator
