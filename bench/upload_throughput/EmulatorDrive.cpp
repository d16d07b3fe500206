/*
 * Talks to the emulator as a Drive client would: it signs in with OAuth and a proof key, opens
 * resumable upload sessions, and looks up what was stored. Each step has a plain function that
 * builds the request and one that turns the answer into a value or a problem text; the coroutines
 * at the end join them around sendRequest. The access token from signIn() is not kept here, so
 * callers pass it back in. The file's bytes do not pass through this code, which only yields the
 * session URL they are sent to.
 */
#include "EmulatorDrive.h"

#include "drive/HttpExchange.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <chrono>
#include <utility>

using namespace std::chrono_literals;
using quedra::HttpAnswer;
using quedra::PreparedRequest;
using quedra::Result;

// The coroutines below only send and receive: requests are built and answers read by the plain
// functions here, and every co_await and co_return takes named values (g++ 12 mishandles
// temporaries there).

namespace {

const QString kClientID = QStringLiteral("1234-abcd.apps.googleusercontent.com");
// Goes into both the consent request and the token exchange; OAuth requires the two to be
// identical.
const QString kRedirectURI = QStringLiteral("com.googleusercontent.apps.1234-abcd:/oauth2redirect");
const QString kDriveFileScope = QStringLiteral("https://www.googleapis.com/auth/drive.file");
const QByteArray kUploadMimeType = "video/quicktime";
constexpr auto kRequestTimeout = 30s;
// The state answer waits for the emulator to hash new files, about 10 s per GiB each.
constexpr auto kStateTimeout = 600s;
// The state lists every file with its hash: more than the usual cap on answers.
constexpr qint64 kStateBodyLimit = 64 * 1024 * 1024;

// Uses '-' and '_' for '+' and '/' and drops the '=' padding, so the text fits into a URL query
// unescaped. 32 bytes become 43 characters.
QByteArray base64URL(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray randomURLSafeString(int byteCount)
{
    // Rounds up to whole 32-bit words: 32 bytes need 8 words, 5 bytes need 2, of which the last 3
    // bytes go unused.
    QList<quint32> words((byteCount + 3) / 4);
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    // The byte array makes its own copy, so nothing refers to the word list after the return.
    return base64URL(QByteArray(reinterpret_cast<const char *>(words.constData()), byteCount));
}

// The secrets of one sign-in. Members are initialised in the order they are declared, and the
// challenge is computed from the verifier, so the verifier must stay above it. The challenge is
// public and goes out first; the verifier follows in the token exchange, where its SHA-256 has to
// match.
struct ProofKey {
    // 32 random bytes give 43 characters, the shortest verifier the proof key standard allows.
    QByteArray verifier = randomURLSafeString(32);
    QByteArray challenge = base64URL(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256));
    QByteArray state = randomURLSafeString(16);
};

QByteArray bearer(const QString &accessToken)
{
    return "Bearer " + accessToken.toLatin1();
}

// Words a failure for every kind of request. It is also used when the status was fine but the
// content was not, so a text like "token: HTTP 200 ..." means the expected field was missing.
QString answerText(const char *what, const Result<HttpAnswer> &answer)
{
    if (!answer) {
        // The network layer's own message is preferred when there is one; other failures fall back
        // to their general description.
        const auto *network = answer.failure().networkError();
        return QStringLiteral("%1: %2").arg(QLatin1String(what), network ? network->message : answer.failure().description());
    }
    return QStringLiteral("%1: HTTP %2 %3")
        .arg(QLatin1String(what))
        .arg(answer->status)
        .arg(QString::fromUtf8(answer->body.left(300)));
}

PreparedRequest consentRequest(const QUrl &base, const ProofKey &key)
{
    // A reference starting with '/' replaces the whole path of the base URL and keeps its host and
    // port.
    QUrl url = base.resolved(QUrl(QStringLiteral("/o/oauth2/v2/auth")));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client_id"), kClientID);
    query.addQueryItem(QStringLiteral("redirect_uri"), kRedirectURI);
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("scope"), kDriveFileScope);
    query.addQueryItem(QStringLiteral("code_challenge"), QString::fromLatin1(key.challenge));
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    query.addQueryItem(QStringLiteral("state"), QString::fromLatin1(key.state));
    url.setQuery(query);
    return PreparedRequest{"GET", url, {}, kRequestTimeout};
}

// The consent page approves at once and redirects to the app with the code.
Checked<QString> authorizationCode(const Result<HttpAnswer> &answer, const ProofKey &key)
{
    const auto location = answer ? answer->header("Location") : std::nullopt;
    // The redirect itself is the wanted answer, as the code is in its query. A 200 or a 302
    // without a Location header is a failure.
    if (!answer || answer->status != 302 || !location)
        return Checked<QString>::failed(answerText("consent", answer));
    const QUrlQuery redirect(QUrl::fromEncoded(*location));
    // Fully decoded because formBody() encodes it again: a "%2F" left as it is would go out as
    // "%252F".
    const QString code = redirect.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    // The state must come back unchanged, which ties this redirect to the request made with the
    // same key.
    if (code.isEmpty() || redirect.queryItemValue(QStringLiteral("state")) != QString::fromLatin1(key.state))
        return Checked<QString>::failed(QStringLiteral("consent redirected to ") + QString::fromLatin1(*location));
    return code;
}

QByteArray formBody(const QList<std::pair<QString, QString>> &pairs)
{
    QByteArray body;
    for (const auto &[name, value] : pairs) {
        if (!body.isEmpty())
            body += '&';
        // Names and values are encoded separately, so an '&' or '=' inside a value cannot be taken
        // for a separator; the redirect URI's ":/" becomes "%3A%2F".
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

PreparedRequest tokenRequest(const QUrl &base)
{
    const QUrl url = base.resolved(QUrl(QStringLiteral("/token")));
    return PreparedRequest{"POST", url, {{"Content-Type", "application/x-www-form-urlencoded"}}, kRequestTimeout};
}

// Must get the same key that built the consent request, since the verifier is checked against the
// challenge sent there.
QByteArray codeExchangeForm(const QString &code, const ProofKey &key)
{
    return formBody({
        {QStringLiteral("client_id"), kClientID},
        {QStringLiteral("code"), code},
        {QStringLiteral("code_verifier"), QString::fromLatin1(key.verifier)},
        {QStringLiteral("redirect_uri"), kRedirectURI},
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
    });
}

Checked<QString> accessToken(const Result<HttpAnswer> &answer)
{
    // Broken JSON, a missing field and a field that is not a string all end as an empty string
    // here, so the one test below catches them.
    const QString token = answer ? QJsonDocument::fromJson(answer->body).object().value(QLatin1String("access_token")).toString()
                                 : QString();
    if (!answer || answer->status != 200 || token.isEmpty())
        return Checked<QString>::failed(answerText("token", answer));
    return token;
}

// Announces the type and size of a file whose bytes come later, in a PUT to the session URL. The
// body of this request is only the JSON metadata.
PreparedRequest sessionRequest(const QUrl &base, const QString &accessToken, qint64 size)
{
    QUrl url = base.resolved(QUrl(QStringLiteral("/upload/drive/v3/files")));
    url.setQuery(QStringLiteral("uploadType=resumable"));
    return PreparedRequest{"POST",
                           url,
                           {{"Authorization", bearer(accessToken)},
                            {"Content-Type", "application/json; charset=UTF-8"},
                            {"X-Upload-Content-Type", kUploadMimeType},
                            {"X-Upload-Content-Length", QByteArray::number(size)}},
                           kRequestTimeout};
}

QByteArray sessionMetadata(const QString &name)
{
    const QJsonObject metadata{{QStringLiteral("name"), name},
                               {QStringLiteral("mimeType"), QString::fromLatin1(kUploadMimeType)}};
    return QJsonDocument(metadata).toJson(QJsonDocument::Compact);
}

Checked<QUrl> sessionURL(const Result<HttpAnswer> &answer)
{
    // The session URL is in the Location header, here with status 200 and not as a redirect.
    const auto location = answer ? answer->header("Location") : std::nullopt;
    if (!answer || answer->status != 200 || !location)
        return Checked<QUrl>::failed(answerText("opening a session", answer));
    return QUrl::fromEncoded(*location, QUrl::StrictMode);
}

PreparedRequest metadataRequest(const QUrl &base, const QString &accessToken, const QString &fileID)
{
    QUrl url = base.resolved(QUrl(QStringLiteral("/drive/v3/files/") + fileID));
    // Only the size: a checksum field would make the emulator read the whole file.
    url.setQuery(QStringLiteral("fields=id,size"));
    return PreparedRequest{"GET", url, {{"Authorization", bearer(accessToken)}}, kRequestTimeout};
}

Checked<EmulatorDrive::StoredFile> storedFileFromMetadata(const Result<HttpAnswer> &answer)
{
    // Stays false when there is no answer or the size is missing, not a string or not a whole
    // number. That keeps a fallback 0 from passing as the size of an empty file.
    bool ok = false;
    // Drive writes the size as a JSON string.
    const qint64 size = answer ? QJsonDocument::fromJson(answer->body).object().value(QLatin1String("size")).toString().toLongLong(&ok)
                               : 0;
    if (!answer || answer->status != 200 || !ok)
        return Checked<EmulatorDrive::StoredFile>::failed(answerText("files.get", answer));
    // The hash stays empty, as this lookup does not ask for one.
    return EmulatorDrive::StoredFile{size, {}};
}

// Finds one file by its ID in the list of all files the emulator holds. An ID that is not listed
// is a problem, not an empty result.
Checked<EmulatorDrive::StoredFile> storedFileFromState(const Result<HttpAnswer> &answer, const QString &fileID)
{
    if (!answer || answer->status != 200)
        return Checked<EmulatorDrive::StoredFile>::failed(answerText("emulator state", answer));
    const QJsonArray files = QJsonDocument::fromJson(answer->body).object().value(QLatin1String("files")).toArray();
    for (const QJsonValue &entry : files) {
        const QJsonObject file = entry.toObject();
        if (file.value(QLatin1String("id")).toString() == fileID) {
            // Here the size is a JSON number, unlike in the metadata answer. A missing one becomes
            // -1, which equals no real size and so shows up as a mismatch. A double holds whole
            // numbers exactly up to 2^53, far above these file sizes.
            return EmulatorDrive::StoredFile{qint64(file.value(QLatin1String("size")).toDouble(-1)),
                                             file.value(QLatin1String("sha256")).toString().toLatin1()};
        }
    }
    return Checked<EmulatorDrive::StoredFile>::failed(QStringLiteral("emulator state lists no file ") + fileID);
}

} // namespace

// The network manager is borrowed, not owned, and must outlive this object.
EmulatorDrive::EmulatorDrive(QNetworkAccessManager &network, QUrl base) : m_network(&network), m_base(std::move(base))
{
}

QCoro::Task<Checked<QString>> EmulatorDrive::signIn()
{
    // One key serves both requests below; a fresh one for the exchange would not match the
    // challenge already sent.
    const ProofKey key;
    const QByteArray noBody;
    const PreparedRequest consent = consentRequest(m_base, key);
    const Result<HttpAnswer> consentAnswer = co_await quedra::sendRequest(*m_network, consent, noBody);
    const Checked<QString> code = authorizationCode(consentAnswer, key);
    // Without a code there is nothing to exchange, so the consent problem is returned as the
    // sign-in's result.
    if (!code)
        co_return code;

    const PreparedRequest exchange = tokenRequest(m_base);
    const QByteArray form = codeExchangeForm(*code, key);
    const Result<HttpAnswer> tokenAnswer = co_await quedra::sendRequest(*m_network, exchange, form);
    const Checked<QString> token = accessToken(tokenAnswer);
    co_return token;
}

QCoro::Task<Checked<QUrl>> EmulatorDrive::openUploadSession(QString accessToken, QString name, qint64 size)
{
    const PreparedRequest open = sessionRequest(m_base, accessToken, size);
    const QByteArray metadata = sessionMetadata(name);
    const Result<HttpAnswer> answer = co_await quedra::sendRequest(*m_network, open, metadata);
    const Checked<QUrl> url = sessionURL(answer);
    co_return url;
}

QCoro::Task<Checked<EmulatorDrive::StoredFile>> EmulatorDrive::storedFile(QString accessToken, QString fileID)
{
    const QByteArray noBody;
    const PreparedRequest get = metadataRequest(m_base, accessToken, fileID);
    const Result<HttpAnswer> answer = co_await quedra::sendRequest(*m_network, get, noBody);
    const Checked<StoredFile> stored = storedFileFromMetadata(answer);
    co_return stored;
}

QCoro::Task<Checked<EmulatorDrive::StoredFile>> EmulatorDrive::storedFileWithSha256(QString fileID)
{
    const QByteArray noBody;
    const QUrl url = m_base.resolved(QUrl(QStringLiteral("/emulator/state")));
    // Sends no access token, and uses its own longer timeout and larger body limit in place of the
    // ordinary ones.
    const PreparedRequest get{"GET", url, {}, kStateTimeout};
    const qint64 bodyLimit = kStateBodyLimit;
    const Result<HttpAnswer> answer = co_await quedra::sendRequest(*m_network, get, noBody, bodyLimit);
    const Checked<StoredFile> stored = storedFileFromState(answer, fileID);
    co_return stored;
}
