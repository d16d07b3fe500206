/*
 * Builds the requests of Google sign-in and turns their answers into values or failures. The code
 * exchange and the refresh share one path: postTokenForm sends the form, readTokenAnswer judges
 * the answer, and the caller makes GoogleTokens from the resulting TokenResponse. Revocation has a
 * path of its own, because its success carries no tokens and one OAuth error counts as success
 * there. The authorization URL and the later exchange must use the same client ID and a matching
 * challenge and verifier.
 */
#include "account/GoogleOAuth.h"

#include "drive/HttpExchange.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStringConverter>

#include <algorithm>
#include <cmath>

namespace quedra {
namespace {

using namespace std::chrono_literals;

constexpr auto kTokenRequestTimeout = 60s;
constexpr qint64 kDefaultLifetimeSeconds = 3600;

// This alphabet has - and _ where plain base64 has + and /, so the text goes into a URL without
// percent-encoding.
QByteArray base64URL(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// A strict decoder's view of an optional text field: absent or null is nothing, a string is its
// text, any other type makes the record undecodable.
bool readOptionalText(const QJsonObject &object, QLatin1String key, std::optional<QString> &out)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

Result<TokenResponse> decodeTokenResponse(const HttpAnswer &answer)
{
    // A truncated body is not parsed at all: the empty document fails the object test below and
    // ends in the same decoding error as malformed JSON.
    const QJsonDocument document = answer.bodyTruncated ? QJsonDocument() : QJsonDocument::fromJson(answer.body);
    if (!document.isObject())
        return DecodingError{QStringLiteral("token answer is not a JSON object")};
    const QJsonObject object = document.object();

    TokenResponse response;
    const QJsonValue access = object.value(QLatin1String("access_token"));
    if (!access.isString())
        return DecodingError{QStringLiteral("token answer without \"access_token\"")};
    response.accessToken = access.toString();

    const QJsonValue expiresIn = object.value(QLatin1String("expires_in"));
    // Absent or null leaves expiresIn empty, and expiryAfter then supplies the default. JSON
    // numbers arrive as doubles, so 3599 passes while 3599.5 and the string "3599" are rejected.
    // The limit of 1e12 keeps the value in the range where a double is exact, so the conversion to
    // qint64 can neither overflow nor round.
    if (!expiresIn.isUndefined() && !expiresIn.isNull()) {
        const double seconds = expiresIn.toDouble(std::nan(""));
        if (!expiresIn.isDouble() || seconds != std::trunc(seconds) || std::abs(seconds) > 1e12)
            return DecodingError{QStringLiteral("token answer with a non-integer \"expires_in\"")};
        response.expiresIn = qint64(seconds);
    }
    if (!readOptionalText(object, QLatin1String("refresh_token"), response.refreshToken)
        || !readOptionalText(object, QLatin1String("id_token"), response.idToken))
        return DecodingError{QStringLiteral("token answer with a field of the wrong type")};
    return response;
}

// RFC 6749 error answer: {"error": code, "error_description": text?}.
std::optional<DriveError> decodeOAuthError(const HttpAnswer &answer)
{
    const QJsonDocument document = answer.bodyTruncated ? QJsonDocument() : QJsonDocument::fromJson(answer.body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue code = document.object().value(QLatin1String("error"));
    std::optional<QString> description;
    // A description of the wrong type disqualifies the whole answer as an OAuth error, and the
    // callers fall back to the HTTP status. A missing description is fine.
    if (!code.isString() || !readOptionalText(document.object(), QLatin1String("error_description"), description))
        return std::nullopt;
    return DriveError::oauth(code.toString(), description);
}

// Declared ahead of its definition because readRevocationAnswer already needs it.
std::optional<QString> utf8Text(const QByteArray &bytes);

Result<void> readRevocationAnswer(const HttpAnswer &answer)
{
    if (answer.isSuccess())
        return {};
    // Reached only without a success status. A 400 with {"error": "invalid_token"} still ends as
    // success, another OAuth error is passed on, and a body that is no OAuth error is reported
    // with the bare status and its text.
    const std::optional<DriveError> oauthError = decodeOAuthError(answer);
    if (oauthError && oauthError->code == QLatin1String("invalid_token"))
        return {};
    if (oauthError)
        return *oauthError;
    return DriveError::http(answer.status, std::nullopt, utf8Text(answer.body));
}

std::optional<QString> utf8Text(const QByteArray &bytes)
{
    // Stateless, so that a character cut off at the end of the bytes is an error instead of being
    // kept for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    // The type has to be spelled out: the decoder works only when its result is converted to
    // QString, and hasError below means nothing before that.
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QDateTime expiryAfter(const std::optional<qint64> &expiresIn)
{
    // Counted from the moment the answer is processed, since expires_in is a duration and not a
    // time. Without it, 3600 seconds are assumed.
    return QDateTime::currentDateTimeUtc().addSecs(expiresIn.value_or(kDefaultLifetimeSeconds));
}

// Returns the request and fills the body through the reference, because sendRequest takes the two
// separately.
PreparedRequest formPost(const QUrl &url, const QString &form, QByteArray &body)
{
    body = form.toUtf8();
    PreparedRequest request{"POST", url, {}, kTokenRequestTimeout};
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    return request;
}

// The helpers below stay outside the coroutines: g++ 12 rejects QStringLiteral inside some
// co_await and co_return expressions ("array used as initializer").
DriveError noRefreshTokenError()
{
    return DriveError::oauth(QStringLiteral("no_refresh_token"), QStringLiteral("Google no devolvió un token de actualización"));
}

GoogleOAuth::FormPairs exchangeForm(const QString &code, const QString &verifier, const QString &clientID)
{
    // The order here does not matter, since formEncode sorts. The redirect URI must equal the one
    // in the authorization URL, as RFC 6749 requires; both come from redirectURI.
    return {
        {QStringLiteral("code"), code},
        {QStringLiteral("client_id"), clientID},
        {QStringLiteral("redirect_uri"), GoogleOAuth::redirectURI(clientID)},
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("code_verifier"), verifier},
    };
}

GoogleOAuth::FormPairs refreshForm(const QString &clientID, const QString &refreshToken)
{
    return {
        {QStringLiteral("client_id"), clientID},
        {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
        {QStringLiteral("refresh_token"), refreshToken},
    };
}

} // namespace

GoogleOAuth::GoogleOAuth(QNetworkAccessManager &network, InfoDictionary info, GoogleEndpoints endpoints)
    : m_network(&network)
    , m_info(std::move(info))
    , m_endpoints(std::move(endpoints))
{
}

QStringList GoogleOAuth::scopes()
{
    // The first two make Google's ID token carry the e-mail that emailFromIDToken reads.
    return {QStringLiteral("openid"), QStringLiteral("email"), QLatin1String(GoogleScopes::driveFile)};
}

QString GoogleOAuth::randomURLSafeString(int byteCount)
{
    // The operating system's secure source (getrandom or /dev/urandom); Qt reports no failure
    // from it, so there is no failure to fall back from.
    QList<quint32> words((byteCount + 3) / 4);
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    // The buffer was rounded up to whole 32-bit words and the surplus is dropped here: 5 bytes
    // need (5 + 3) / 4 = 2 words, so 5 of the 8 random bytes are used.
    const QByteArray bytes(reinterpret_cast<const char *>(words.constData()), byteCount);
    return QString::fromLatin1(base64URL(bytes));
}

QString GoogleOAuth::codeChallenge(const QString &verifier)
{
    // The hash covers the verifier's characters, not the random bytes behind them, as S256
    // demands. The 32-byte digest becomes 43 characters.
    return QString::fromLatin1(base64URL(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)));
}

QString GoogleOAuth::reversedClientID(const QString &clientID)
{
    // Turns a.b.c into c.b.a. Empty labels are dropped, so a..b gives b.a.
    QStringList labels = clientID.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    std::reverse(labels.begin(), labels.end());
    return labels.join(QLatin1Char('.'));
}

QString GoogleOAuth::redirectURI(const QString &clientID)
{
    // A single slash, because the reversed client ID is the whole scheme and the URI has a path
    // but no host.
    return reversedClientID(clientID) + QStringLiteral(":/oauth2redirect");
}

std::optional<QString> GoogleOAuth::emailFromIDToken(const std::optional<QString> &idToken)
{
    if (!idToken)
        return std::nullopt;
    // A JWT reads header.payload.signature, and the claims are in the second piece. Any step that
    // fails from here on gives no e-mail rather than an error.
    const QStringList pieces = idToken->split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return std::nullopt;
    QString payload = pieces.at(1);
    // Back to the standard alphabet and padding, which the strict decoder below expects. A payload
    // of 10 characters gets two = signs and becomes 12 long.
    payload.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    while (payload.size() % 4 != 0)
        payload.append(QLatin1Char('='));
    // Without the abort flag, Qt would skip characters outside the alphabet and decode what is
    // left.
    const auto decoded = QByteArray::fromBase64Encoding(payload.toUtf8(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(*decoded);
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue email = document.object().value(QLatin1String("email"));
    if (!email.isString())
        return std::nullopt;
    return email.toString();
}

QString GoogleOAuth::formEncode(FormPairs pairs)
{
    // Stable, so that pairs with the same key keep the order they were given in.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList fields;
    // Only the values are encoded, so the keys must be plain names. The pairs b = "x y" and a =
    // "1/2" become a=1%2F2&b=x%20y.
    for (const auto &[key, value] : pairs)
        fields << key + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
    return fields.join(QLatin1Char('&'));
}

QUrl GoogleOAuth::authorizationURL(const QString &clientID, const QString &codeChallenge, const QString &state) const
{
    const FormPairs parameters{
        {QStringLiteral("client_id"), clientID},
        {QStringLiteral("redirect_uri"), redirectURI(clientID)},
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("scope"), scopes().join(QLatin1Char(' '))},
        {QStringLiteral("code_challenge"), codeChallenge},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
        {QStringLiteral("state"), state},
        {QStringLiteral("prompt"), QStringLiteral("select_account consent")},
    };
    // Encoded by hand so that a &, = or + inside a value cannot be taken for a part of the query.
    // The parameters keep the order of the list above, unlike those of formEncode.
    QByteArray query;
    for (const auto &[key, value] : parameters) {
        if (!query.isEmpty())
            query += '&';
        query += key.toLatin1() + '=' + QUrl::toPercentEncoding(value);
    }
    QUrl url = m_endpoints.authorization;
    // StrictMode, because the text is already percent-encoded and QUrl should not try to repair
    // it.
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

QCoro::Task<Result<TokenResponse>> GoogleOAuth::postTokenForm(FormPairs pairs) const
{
    QByteArray body;
    // A statement of its own, because it fills the body that the next line moves away.
    PreparedRequest request = formPost(m_endpoints.token, formEncode(std::move(pairs)), body);
    const Result<HttpAnswer> answer = co_await sendRequest(*m_network, std::move(request), std::move(body));

    HttpAnswer received; // an answer that is not HTTP counts as status 0 with no body
    if (answer)
        received = *answer;
    else if (!answer.failure().is(DriveError::Kind::invalidResponse))
        co_return answer.failure();

    co_return readTokenAnswer(received);
}

Result<TokenResponse> GoogleOAuth::readTokenAnswer(const HttpAnswer &answer)
{
    if (answer.isSuccess())
        return decodeTokenResponse(answer);
    // Tried before the bare status, because refreshTokens recognises a rejected grant by the OAuth
    // code and could not do so from the status alone.
    if (const std::optional<DriveError> oauthError = decodeOAuthError(answer))
        return *oauthError;
    return DriveError::http(answer.status, std::nullopt, utf8Text(answer.body));
}

QCoro::Task<Result<GoogleTokens>> GoogleOAuth::exchangeCode(QString code, QString verifier, QString clientID) const
{
    const Result<TokenResponse> response = co_await postTokenForm(exchangeForm(code, verifier, clientID));
    if (!response)
        co_return response.failure();
    // Without a refresh token the access could not be renewed once it expires, so the sign-in
    // fails here although Google accepted the code.
    if (!response->refreshToken)
        co_return noRefreshTokenError();
    // A missing or unreadable ID token only leaves the e-mail empty; the tokens still count.
    co_return GoogleTokens{response->accessToken, expiryAfter(response->expiresIn), *response->refreshToken,
                           emailFromIDToken(response->idToken)};
}

// Takes the current tokens by value, replaces what Google sent anew and returns the result, so the
// e-mail carries over and the caller's own copy stays as it was.
QCoro::Task<Result<GoogleTokens>> GoogleOAuth::refreshTokens(GoogleTokens current) const
{
    const std::optional<QString> clientID = BuildConfiguration::readGoogleClientID(m_info);
    if (!clientID)
        co_return DriveError::notConfigured();

    const Result<TokenResponse> response = co_await postTokenForm(refreshForm(*clientID, current.refreshToken));
    if (!response) {
        const DriveError *error = response.failure().driveError();
        // Only this code means that the grant is gone. The token store drops its tokens on
        // reauthorizationRequired and on no other failure, so the rest is passed on unchanged and
        // a network error does not sign the user out.
        if (error && error->kind == DriveError::Kind::oauth && error->code == QLatin1String("invalid_grant"))
            co_return DriveError::reauthorizationRequired();
        co_return response.failure();
    }
    current.accessToken = response->accessToken;
    current.expiresAt = expiryAfter(response->expiresIn);
    // Google may leave the refresh token out of a refresh answer; the old one then stays in use.
    if (response->refreshToken)
        current.refreshToken = *response->refreshToken;
    co_return current;
}

QCoro::Task<Result<void>> GoogleOAuth::revokeToken(QString token) const
{
    QByteArray body;
    // Does not go through postTokenForm, whose success needs a JSON body with an access token.
    PreparedRequest request = formPost(m_endpoints.revocation, formEncode(FormPairs{{QStringLiteral("token"), token}}), body);
    const Result<HttpAnswer> answer = co_await sendRequest(*m_network, std::move(request), std::move(body));
    // Every failed exchange is returned as it is, with no exception for an invalid response:
    // without a readable answer, the token has to be treated as still valid.
    if (!answer)
        co_return answer.failure();
    co_return readRevocationAnswer(*answer);
}

TokenIssuer GoogleOAuth::issuer() const
{
    // Built from the same client ID and token endpoint that refreshTokens uses. The token store
    // compares it with the issuer saved beside the tokens and sets aside an item that belongs to
    // another one.
    return TokenIssuer{BuildConfiguration::readGoogleClientID(m_info).value_or(QString()), m_endpoints.token};
}

} // namespace quedra
