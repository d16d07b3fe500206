#pragma once

#include "drive/Result.h"

#include <QString>
#include <QUrl>

#include <QCoroTask>

namespace quedra {

// The interactive part of the sign-in: shows Google's authorization page to the user and answers
// the URL Google redirected to on `callbackScheme` with the page's `state` (any other redirect is
// not this sign-in's answer). A user who gives up is DriveError::cancelled; a page that cannot be
// shown is DriveError::oauth "start_failed". Each call answers exactly once.
class WebAuthenticator {
public:
    virtual ~WebAuthenticator() = default;
    virtual QCoro::Task<Result<QUrl>> authenticate(QUrl url, QString callbackScheme, QString state) = 0;
};

// The authorization page could not be shown (no browser, nothing to open it with).
inline DriveError authenticationStartFailed()
{
    return DriveError::oauth(QStringLiteral("start_failed"), QStringLiteral("No se pudo abrir el inicio de sesión"));
}

} // namespace quedra
