/*
 * Answers the OAuth authorization, token and revocation requests, leaving codes and tokens to
 * m_oauth. authorize() validates a request and sends the browser back with a code, token()
 * exchanges that code or a refresh token for an access token, and revoke() ends a grant.
 * Authorization errors take two routes: an HTML page while the client or redirect URI is
 * unverified, a redirect afterwards.
 */
#include "Emulator.h"

#include "FormData.h"
#include "GoogleErrors.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

namespace quedra::emulator {

namespace {

// Both texts are escaped because the detail can contain values from the request, such as a
// mismatched redirect URI.
HttpResponse errorPage(const QString &code, const QString &detail)
{
    const QByteArray body = "<!DOCTYPE html><html><head><title>Error 400 (OAuth 2.0 policy)</title></head>"
                            "<body><h1>Access blocked: authorization error</h1><p>Error 400: "
        + code.toHtmlEscaped().toUtf8() + "</p><p>" + detail.toHtmlEscaped().toUtf8() + "</p></body></html>";
    return HttpResponse::text(400, "text/html; charset=utf-8", body);
}

QByteArray encoded(const QString &value)
{
    return QUrl::toPercentEncoding(value);
}

// Appends the parameters to whatever query the URI already has. For "app:/cb" with code "4/0Ab"
// and state "x" the location is "app:/cb?code=4%2F0Ab&state=x"; had the URI contained a '?', the
// first separator would be '&'.
HttpResponse redirectTo(const QString &redirectUri, const QList<std::pair<QString, QString>> &params)
{
    QByteArray location = redirectUri.toUtf8();
    char separator = location.contains('?') ? '&' : '?';
    for (const auto &[name, value] : params) {
        location += separator + encoded(name) + '=' + encoded(value);
        separator = '&';
    }
    HttpResponse response = HttpResponse::text(
        302, "text/html; charset=UTF-8",
        "<html><body>Moved <a href=\"" + QString::fromUtf8(location).toHtmlEscaped().toUtf8()
            + "\">here</a>.</body></html>");
    response.setHeader("Location", location);
    return response;
}

// PKCE limits the text to 43 to 128 unreserved characters. An S256 challenge has exactly 43, the
// length of a 32-byte digest in unpadded base64url.
bool isChallengeText(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._~-]{43,128}$"));
    return pattern.match(text).hasMatch();
}

} // namespace

// The order of checks decides where an error goes. Client ID and redirect URI come first, since a
// redirect to an unconfirmed address must not happen; scope, response type and PKCE errors follow
// and are reported through that redirect.
HttpResponse Emulator::authorize(const HttpRequest &request)
{
    const FormData query = FormData::parse(request.rawQuery);
    const QString clientId = query.valueOr(QStringLiteral("client_id"));
    if (clientId.isEmpty())
        return errorPage(QStringLiteral("invalid_request"), QStringLiteral("Missing required parameter: client_id"));
    if (!OAuthState::isClientId(clientId))
        return errorPage(QStringLiteral("invalid_client"), QStringLiteral("The OAuth client was not found."));
    const auto redirectUri = query.value(QStringLiteral("redirect_uri"));
    if (!redirectUri || redirectUri->isEmpty())
        return errorPage(QStringLiteral("invalid_request"),
                         QStringLiteral("Missing required parameter: redirect_uri"));
    // The match is exact: each client ID has a single redirect URI, derived from the ID itself.
    if (*redirectUri != OAuthState::redirectUriFor(clientId))
        return errorPage(QStringLiteral("redirect_uri_mismatch"),
                         QStringLiteral("The redirect URI in the request, %1, does not match the ones "
                                        "authorized for the OAuth client.")
                             .arg(*redirectUri));

    // From here on the redirect URI is trusted, so errors travel back on it.
    QList<std::pair<QString, QString>> answer;
    const auto state = query.value(QStringLiteral("state"));
    // Echoes the state, if one was sent, so the client can match even a failure to its own
    // request.
    auto fail = [&](const QString &error) {
        QList<std::pair<QString, QString>> params{{QStringLiteral("error"), error}};
        if (state)
            params.append({QStringLiteral("state"), *state});
        return redirectTo(*redirectUri, params);
    };

    const QString responseType = query.valueOr(QStringLiteral("response_type"));
    if (responseType.isEmpty())
        return fail(QStringLiteral("invalid_request"));
    if (responseType != QLatin1String("code"))
        return fail(QStringLiteral("unsupported_response_type"));
    const QStringList scopes = query.valueOr(QStringLiteral("scope")).split(u' ', Qt::SkipEmptyParts);
    if (scopes.isEmpty())
        return fail(QStringLiteral("invalid_request"));
    for (const QString &scope : scopes) {
        if (!OAuthState::isKnownScope(scope))
            return fail(QStringLiteral("invalid_scope"));
    }
    const QString challenge = query.valueOr(QStringLiteral("code_challenge"));
    // Google's default method is "plain" when none is named.
    const QString method = query.valueOr(QStringLiteral("code_challenge_method"), QStringLiteral("plain"));
    if (!isChallengeText(challenge)
        || (method != QLatin1String("S256") && method != QLatin1String("plain"))) {
        return fail(QStringLiteral("invalid_request"));
    }
    // Reads and clears the flag in one step, so one refusal affects one request. Invalid requests
    // return earlier and do not use it up.
    if (std::exchange(m_denyNextConsent, false))
        return fail(QStringLiteral("access_denied"));

    // The code remembers everything the exchange must later match: client, redirect URI,
    // challenge, method and scopes.
    answer.append({QStringLiteral("code"),
                   m_oauth.issueCode(clientId, *redirectUri, challenge, method, scopes)});
    if (state)
        answer.append({QStringLiteral("state"), *state});
    return redirectTo(*redirectUri, answer);
}

// The caller has already classified the request. The kind picks the operation, while the form's
// grant_type is used only in the error text.
HttpResponse Emulator::token(const FormData &form, const QString &kind)
{
    OAuthState::Outcome outcome;
    if (kind == QLatin1String("token.code")) {
        outcome = m_oauth.exchangeCode(form);
    } else if (kind == QLatin1String("token.refresh")) {
        outcome = m_oauth.refresh(form);
    } else {
        return oauthError(400, QStringLiteral("unsupported_grant_type"),
                          QStringLiteral("Invalid grant_type: %1").arg(form.valueOr(QStringLiteral("grant_type"))));
    }
    // Successes and failures from m_oauth both pass through here, so either kind of answer carries
    // the no-cache headers.
    HttpResponse response = HttpResponse::json(outcome.status, QJsonDocument(outcome.body));
    response.setHeader("Cache-Control", "no-cache, no-store, max-age=0, must-revalidate");
    response.setHeader("Pragma", "no-cache");
    return response;
}

HttpResponse Emulator::revoke(const HttpRequest &request)
{
    if (request.method != "POST" && request.method != "GET")
        return oauthError(405, QStringLiteral("invalid_request"), QStringLiteral("Use POST."));
    // The query takes precedence. The body is consulted only if the query has no token field at
    // all, so an empty one there is reported as missing.
    auto token = FormData::parse(request.rawQuery).value(QStringLiteral("token"));
    if (!token)
        token = FormData::parse(request.body).value(QStringLiteral("token"));
    if (!token || token->isEmpty())
        return oauthError(400, QStringLiteral("invalid_request"), QStringLiteral("Missing required parameter: token"));
    // Unknown, expired and already revoked tokens all give the same error.
    if (!m_oauth.revoke(*token))
        return oauthError(400, QStringLiteral("invalid_token"), QStringLiteral("Token expired or revoked"));
    return HttpResponse::text(200, "application/json; charset=utf-8", "{}");
}

} // namespace quedra::emulator
