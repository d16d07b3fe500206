/*
 * Keeps the OAuth side of the emulator in three tables: authorization codes, grants keyed by
 * refresh token, and access tokens that name the refresh token they came from. issueCode() fills
 * the first, exchangeCode() trades a code for a grant plus an access token, and refresh() adds
 * further access tokens to a grant. checkAccessToken() follows the link back to the grant to find
 * the scopes. Revoked and rejected entries are flagged instead of removed, which lets later calls
 * distinguish them from unknown ones.
 */
#include "OAuthState.h"

#include "RandomText.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QRegularExpression>

namespace quedra::emulator {

namespace {

const QString clientSuffix = QStringLiteral(".apps.googleusercontent.com");
// Ten minutes, or 600,000 ms.
constexpr qint64 codeLifetimeMs = 10 * 60 * 1000;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

bool isPkceText(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._~-]{43,128}$"));
    return pattern.match(text).hasMatch();
}

} // namespace

OAuthState::OAuthState(QString email, int accessTokenLifetimeSeconds)
    : m_email(std::move(email)), m_lifetimeSeconds(accessTokenLifetimeSeconds)
{
}

// The length check rules out the bare suffix, so there is always something in front of it.
bool OAuthState::isClientId(const QString &clientId)
{
    return clientId.size() > clientSuffix.size() && clientId.endsWith(clientSuffix);
}

// Reverses the domain part: "123-abc.apps.googleusercontent.com" gives
// "com.googleusercontent.apps.123-abc:/oauth2redirect". The ID must have passed isClientId(),
// because the suffix is cut off by length alone.
QString OAuthState::redirectUriFor(const QString &clientId)
{
    return QStringLiteral("com.googleusercontent.apps.") + clientId.chopped(clientSuffix.size())
        + QStringLiteral(":/oauth2redirect");
}

// Any scope below the Google API prefix is accepted by its form, without checking that such a
// scope exists.
bool OAuthState::isKnownScope(const QString &scope)
{
    return scope == QLatin1String("openid") || scope == QLatin1String("email")
        || scope == QLatin1String("profile")
        || scope.startsWith(QLatin1String("https://www.googleapis.com/auth/"));
}

QString OAuthState::issueCode(const QString &clientId, const QString &redirectUri,
                              const QString &challenge, const QString &method, const QStringList &scopes)
{
    // Google's codes start with "4/"; the slash makes clients encode it properly.
    const QString code = QStringLiteral("4/0A") + randomUrlSafe(48);
    m_codes.insert(code, {clientId, redirectUri, challenge, method, scopes, nowMs()});
    return code;
}

OAuthState::Outcome OAuthState::error(int status, const QString &code, const QString &description)
{
    return {status, QJsonObject{{QStringLiteral("error"), code},
                                {QStringLiteral("error_description"), description}}};
}

// Missing or malformed fields are reported before the code is looked up, so such requests leave it
// unspent. From the lookup on, each failure costs the client its code and it has to authorize
// again.
OAuthState::Outcome OAuthState::exchangeCode(const FormData &form)
{
    const QString clientId = form.valueOr(QStringLiteral("client_id"));
    if (clientId.isEmpty())
        return error(400, QStringLiteral("invalid_request"), QStringLiteral("Could not determine client ID from request."));
    if (!isClientId(clientId))
        return error(401, QStringLiteral("invalid_client"), QStringLiteral("The OAuth client was not found."));
    const QString codeText = form.valueOr(QStringLiteral("code"));
    if (codeText.isEmpty())
        return error(400, QStringLiteral("invalid_request"), QStringLiteral("Missing required parameter: code"));
    if (!form.contains(QStringLiteral("redirect_uri")))
        return error(400, QStringLiteral("invalid_request"), QStringLiteral("Missing parameter: redirect_uri"));

    // A code is good for one exchange attempt, right or wrong.
    const auto found = m_codes.constFind(codeText);
    if (found == m_codes.constEnd())
        return error(400, QStringLiteral("invalid_grant"), QStringLiteral("Malformed auth code."));
    // Copied, not referenced, because the entry is removed on the next line and its fields are
    // still needed below.
    const Code code = found.value();
    m_codes.remove(codeText);

    // A code exactly 600,000 ms old still passes; one millisecond more and it has expired.
    if (nowMs() - code.issuedAtMs > codeLifetimeMs)
        return error(400, QStringLiteral("invalid_grant"), QStringLiteral("Bad Request"));
    if (code.clientId != clientId)
        return error(400, QStringLiteral("invalid_grant"), QStringLiteral("Bad Request"));
    if (form.valueOr(QStringLiteral("redirect_uri")) != code.redirectUri)
        return error(400, QStringLiteral("redirect_uri_mismatch"), QStringLiteral("Bad Request"));

    const auto verifier = form.value(QStringLiteral("code_verifier"));
    if (!verifier || verifier->isEmpty())
        return error(400, QStringLiteral("invalid_grant"), QStringLiteral("Missing code verifier."));
    // With the plain method the verifier must equal the challenge itself. With S256 its hash is
    // compared, so the challenge seen during authorization does not reveal the verifier.
    QString expected = *verifier;
    if (code.method == QLatin1String("S256")) {
        expected = QString::fromLatin1(
            base64Url(QCryptographicHash::hash(verifier->toUtf8(), QCryptographicHash::Sha256)));
    }
    if (!isPkceText(*verifier) || expected != code.challenge)
        return error(400, QStringLiteral("invalid_grant"), QStringLiteral("Invalid code verifier."));

    const QString refreshToken = QStringLiteral("1//0") + randomUrlSafe(72);
    // The refresh token is the key that ties the access token issued below to this grant and its
    // scopes.
    m_grants.insert(refreshToken, {clientId, code.scopes, true});
    QJsonObject body{
        {QStringLiteral("access_token"), issueAccessToken(refreshToken)},
        {QStringLiteral("expires_in"), m_lifetimeSeconds},
        {QStringLiteral("refresh_token"), refreshToken},
        {QStringLiteral("scope"), code.scopes.join(u' ')},
        {QStringLiteral("token_type"), QStringLiteral("Bearer")},
    };
    // An ID token is added only if an identity scope was granted; Drive scopes alone do not
    // produce one.
    const bool identity = code.scopes.contains(QLatin1String("openid"))
        || code.scopes.contains(QLatin1String("email")) || code.scopes.contains(QLatin1String("profile"));
    if (identity)
        body.insert(QStringLiteral("id_token"), idToken(clientId, code.scopes));
    return {200, body};
}

// Issues another access token under the existing grant. The refresh token is not replaced, so the
// answer omits it, and access tokens issued earlier keep working until they expire or are
// rejected.
OAuthState::Outcome OAuthState::refresh(const FormData &form)
{
    const QString clientId = form.valueOr(QStringLiteral("client_id"));
    if (clientId.isEmpty())
        return error(400, QStringLiteral("invalid_request"), QStringLiteral("Could not determine client ID from request."));
    if (!isClientId(clientId))
        return error(401, QStringLiteral("invalid_client"), QStringLiteral("The OAuth client was not found."));
    const QString refreshToken = form.valueOr(QStringLiteral("refresh_token"));
    if (refreshToken.isEmpty())
        return error(400, QStringLiteral("invalid_request"), QStringLiteral("Missing required parameter: refresh_token"));
    const auto found = m_grants.constFind(refreshToken);
    if (found == m_grants.constEnd())
        return error(400, QStringLiteral("invalid_grant"), QStringLiteral("Bad Request"));
    // Invalid grants stay in the table, which is why a revoked token gets a different description
    // from an unknown one.
    if (!found->valid)
        return error(400, QStringLiteral("invalid_grant"), QStringLiteral("Token has been expired or revoked."));
    if (found->clientId != clientId)
        return error(401, QStringLiteral("unauthorized_client"), QStringLiteral("Unauthorized"));

    // Issuing the token inserts into m_accessTokens, not m_grants, so the iterator can still be
    // read for the scopes.
    return {200, QJsonObject{
                     {QStringLiteral("access_token"), issueAccessToken(refreshToken)},
                     {QStringLiteral("expires_in"), m_lifetimeSeconds},
                     {QStringLiteral("scope"), found->scopes.join(u' ')},
                     {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                 }};
}

// Accepts either kind of token. An access token is first resolved to its refresh token; any other
// text is tried as a refresh token directly. Either way the whole grant ends, along with every
// access token issued from it.
bool OAuthState::revoke(const QString &token)
{
    QString refreshToken = token;
    const auto access = m_accessTokens.constFind(token);
    if (access != m_accessTokens.constEnd()) {
        // A dead access token cannot be used to revoke the grant behind it, even if that grant is
        // still valid.
        if (access->rejected || access->expiresAtMs <= nowMs())
            return false;
        refreshToken = access->refreshToken;
    }
    const auto grant = m_grants.find(refreshToken);
    if (grant == m_grants.end() || !grant->valid)
        return false;
    grant->valid = false;
    for (auto &entry : m_accessTokens) {
        if (entry.refreshToken == refreshToken)
            entry.rejected = true;
    }
    return true;
}

// Separates a token that cannot be used from one that works but lacks Drive access. The grant's
// valid flag is not consulted: revoke() rejects the access tokens itself, while
// invalidateRefreshTokens() leaves them usable.
OAuthState::Access OAuthState::checkAccessToken(const QString &token) const
{
    const auto found = m_accessTokens.constFind(token);
    if (found == m_accessTokens.constEnd() || found->rejected || found->expiresAtMs <= nowMs())
        return Access::Invalid;
    const auto grant = m_grants.constFind(found->refreshToken);
    if (grant == m_grants.constEnd())
        return Access::Invalid;
    // Only these two scopes count, compared in full. A token granted just "openid" or a read-only
    // Drive scope yields MissingScope.
    const bool driveScope = std::any_of(grant->scopes.cbegin(), grant->scopes.cend(), [](const QString &s) {
        return s == QLatin1String("https://www.googleapis.com/auth/drive.file")
            || s == QLatin1String("https://www.googleapis.com/auth/drive");
    });
    return driveScope ? Access::Valid : Access::MissingScope;
}

// Returns whether the token is known, so rejecting it a second time still gives true. The grant is
// untouched and the client can refresh.
bool OAuthState::rejectAccessToken(const QString &token)
{
    const auto found = m_accessTokens.find(token);
    if (found == m_accessTokens.end())
        return false;
    found->rejected = true;
    return true;
}

// Counts the tokens changed by this call, including expired ones not yet flagged, so a repeat
// returns 0. Refresh tokens stay valid.
int OAuthState::rejectAllAccessTokens()
{
    int count = 0;
    for (auto &entry : m_accessTokens) {
        if (!entry.rejected) {
            entry.rejected = true;
            ++count;
        }
    }
    return count;
}

// The counterpart of rejectAllAccessTokens(): refreshing fails from now on, but access tokens
// already issued last until their expiry.
int OAuthState::invalidateRefreshTokens()
{
    int count = 0;
    for (auto &grant : m_grants) {
        if (grant.valid) {
            grant.valid = false;
            ++count;
        }
    }
    return count;
}

// Forgets every code and token, so old ones are afterwards treated as unknown, not as revoked. The
// email and token lifetime are kept.
void OAuthState::reset()
{
    m_codes.clear();
    m_grants.clear();
    m_accessTokens.clear();
}

// Valid access tokens are those neither rejected nor expired at one common instant. Pending codes
// are counted by table size without an age check, so an expired code that was never exchanged is
// included.
QJsonObject OAuthState::summary() const
{
    const qint64 now = nowMs();
    int validAccess = 0;
    for (const auto &entry : m_accessTokens) {
        if (!entry.rejected && entry.expiresAtMs > now)
            ++validAccess;
    }
    int validGrants = 0;
    for (const auto &grant : m_grants) {
        if (grant.valid)
            ++validGrants;
    }
    return {
        {QStringLiteral("pendingCodes"), int(m_codes.size())},
        {QStringLiteral("validRefreshTokens"), validGrants},
        {QStringLiteral("validAccessTokens"), validAccess},
    };
}

QString OAuthState::issueAccessToken(const QString &refreshToken)
{
    const QString token = QStringLiteral("ya29.") + randomUrlSafe(96);
    // Widening before the multiplication matters: as an int, a lifetime above 2,147,483 seconds
    // would overflow when converted to milliseconds.
    m_accessTokens.insert(token, {refreshToken, nowMs() + qint64(m_lifetimeSeconds) * 1000, false});
    return token;
}

QString OAuthState::idToken(const QString &clientId, const QStringList &scopes) const
{
    // Unsigned in substance: the signature is random bytes, since no client
    // verifies an ID token that came straight from the token endpoint.
    const qint64 now = nowMs() / 1000;
    const QJsonObject header{{QStringLiteral("alg"), QStringLiteral("RS256")},
                             {QStringLiteral("kid"), QStringLiteral("quedra-drive-emulator")},
                             {QStringLiteral("typ"), QStringLiteral("JWT")}};
    QJsonObject payload{
        {QStringLiteral("iss"), QStringLiteral("https://accounts.google.com")},
        {QStringLiteral("azp"), clientId},
        {QStringLiteral("aud"), clientId},
        {QStringLiteral("sub"), QStringLiteral("100000000000000000001")},
        {QStringLiteral("iat"), now},
        {QStringLiteral("exp"), now + 3600},
    };
    // The address is disclosed only when its scope was granted; "openid" or "profile" alone yields
    // a token without it.
    if (scopes.contains(QLatin1String("email"))) {
        payload.insert(QStringLiteral("email"), m_email);
        payload.insert(QStringLiteral("email_verified"), true);
    }
    return QString::fromLatin1(base64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.'
                               + base64Url(QJsonDocument(payload).toJson(QJsonDocument::Compact)) + '.')
        + randomUrlSafe(256);
}

} // namespace quedra::emulator
