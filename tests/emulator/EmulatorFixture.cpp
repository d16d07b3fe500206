/*
 * Runs the emulator binary for the tests and turns each HTTP exchange with it into a plain
 * HttpResult value. EmulatorProcess starts the child and learns its port from standard output.
 * EmulatorClient builds its URLs from that port, and its requests end in one send() that blocks in
 * a local event loop until the reply is finished. signIn() chains authorize(), codeFrom() and
 * exchange() and must come before the calls that use bearer(). openSession() then yields the URL
 * that put() and queryStatus() work on. Failures come back as statuses and empty values, so the
 * tests do the judging.
 */
#include "EmulatorFixture.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <csignal>
#include <sys/prctl.h>

namespace {

constexpr int requestGuardMs = 120000;  // only a guard against hangs

} // namespace

// Tells a missing header from one with an empty value, which header() returns alike. Names compare
// without case, as HTTP requires.
bool HttpResult::hasHeader(const QByteArray &name) const
{
    for (const auto &pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The first match wins when a header is repeated; empty when there is none.
QByteArray HttpResult::header(const QByteArray &name) const
{
    for (const auto &pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return pair.second;
    }
    return {};
}

// A body that is not JSON, or whose top level is not an object, gives an empty object, so lookups
// on the result are harmless and yield undefined values.
QJsonObject HttpResult::json() const
{
    return QJsonDocument::fromJson(body).object();
}

// Each step of the chain yields an undefined value when its key or index is missing, so any other
// body ends as an empty string.
QString HttpResult::reason() const
{
    return json()[QStringLiteral("error")][QStringLiteral("errors")][0][QStringLiteral("reason")].toString();
}

// Blocks until the child has printed its port. On failure m_port stays 0, which isRunning()
// reports as false, and m_failure holds the reason.
EmulatorProcess::EmulatorProcess(const QStringList &arguments)
{
    // Standard error goes straight to the test's own output; standard output stays a pipe, because
    // the port line is read from it.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A test that crashes must not leave its emulator running.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process.start(QStringLiteral(QUEDRA_EMULATOR_BINARY), arguments);
    if (!m_process.waitForStarted(10000)) {
        m_failure = m_process.errorString();
        return;
    }
    // One deadline covers the whole wait, so a child that keeps printing other lines cannot extend
    // it.
    const QDeadlineTimer deadline(15000);
    QByteArray output;
    while (!deadline.hasExpired()) {
        // Lines already buffered are taken before waiting again: one read can bring several, and
        // no new data may follow. A failed wait means a timeout or the end of the child.
        if (!m_process.canReadLine() && !m_process.waitForReadyRead(int(deadline.remainingTime())))
            break;
        // Only part of a line has arrived; go on waiting for its end.
        if (!m_process.canReadLine())
            continue;
        const QByteArray line = m_process.readLine().trimmed();
        // Kept only for the failure message, to show what the child printed instead of a port.
        output += line + '\n';
        if (line.startsWith("QUEDRA_EMULATOR_PORT=")) {
            // 21 is the length of "QUEDRA_EMULATOR_PORT=", so "QUEDRA_EMULATOR_PORT=40123" gives
            // 40123.
            m_port = quint16(line.mid(21).toUInt());
            return;
        }
    }
    m_failure = QStringLiteral("no port line; output: ") + QString::fromUtf8(output);
}

// Asks the child to end and gives it 10 seconds, then kills it. The last wait collects a killed
// child before m_process is destroyed; after a normal end it returns at once.
EmulatorProcess::~EmulatorProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000))
        m_process.kill();
    m_process.waitForFinished(5000);
}

QUrl EmulatorProcess::url(const QString &pathAndQuery) const
{
    // The path goes in last: its percent escapes, such as %27, would look like place markers to a
    // later arg().
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(pathAndQuery));
}

// Sends one request and waits for its answer. The local event loop also serves other network
// managers on this thread, so a test can keep a slow request pending while it calls this.
HttpResult EmulatorClient::send(const QByteArray &method, const QUrl &url, const QByteArray &body,
                                const QList<std::pair<QByteArray, QByteArray>> &headers)
{
    QNetworkRequest request(url);
    // Raw answers: the consent page's 302 and the upload's 308 are results here.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply *reply = m_network.sendCustomRequest(request, method, body);
    // A reply that is already finished would not emit the signal again, and the loop would have
    // nothing to end it.
    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // abort() makes the reply emit finished, which ends the loop. With the reply as context,
        // the timer dies with it and cannot touch a deleted object.
        QTimer::singleShot(requestGuardMs, reply, &QNetworkReply::abort);
        loop.exec();
    }
    HttpResult result;
    // Without an HTTP answer the attribute is invalid and toInt() gives 0.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.error = reply->error();
    result.body = reply->readAll();
    result.headers = reply->rawHeaderPairs();
    // The body and headers are copied out by now; the reply itself is deleted later by the event
    // loop.
    reply->deleteLater();
    return result;
}

HttpResult EmulatorClient::send(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body,
                                const QList<std::pair<QByteArray, QByteArray>> &headers)
{
    return send(method, m_emulator.url(pathAndQuery), body, headers);
}

// Posts to /emulator/<action>. The body is always a JSON object, so tests of malformed bodies must
// call send() themselves.
HttpResult EmulatorClient::control(const QString &action, const QJsonObject &body)
{
    return send("POST", QStringLiteral("/emulator/") + action, QJsonDocument(body).toJson(),
                {{"Content-Type", "application/json"}});
}

QJsonObject EmulatorClient::state()
{
    return send("GET", QStringLiteral("/emulator/state")).json();
}

// A kind that is absent from the state reads as 0.
qint64 EmulatorClient::requestCount(const QString &kind)
{
    return state()[QStringLiteral("requests")][kind].toInteger();
}

// The same seed gives the same verifier, so the challenge and the later exchange can each compute
// it without sharing state. 32 bytes become 43 base64url characters without padding, the shortest
// verifier PKCE allows.
QString EmulatorClient::verifierFor(int seed)
{
    QByteArray bytes(32, '\0');
    QRandomGenerator generator(quint32(seed) + 1);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The S256 method: the hash is taken over the verifier's text, not its decoded bytes, and the raw
// digest is encoded, not its hex form.
QString EmulatorClient::challengeOf(const QString &verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Only values are escaped, so keys must be plain names. A space becomes %20, and with such keys
// the result is pure ASCII, which makes the callers' toLatin1() lossless.
QString EmulatorClient::formEncode(const QList<std::pair<QString, QString>> &pairs)
{
    QStringList parts;
    for (const auto &[key, value] : pairs)
        parts.append(key + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value)));
    return parts.join(QLatin1Char('&'));
}

namespace {

// Replaces default pairs by key, which lets a test send a wrong, extra or missing parameter. An
// overridden pair moves to the end. A null QString drops the key, while an empty but non-null one
// is sent as "key=".
QList<std::pair<QString, QString>> withOverrides(QList<std::pair<QString, QString>> pairs,
                                                 const QList<std::pair<QString, QString>> &overrides)
{
    for (const auto &[key, value] : overrides) {
        pairs.removeIf([&key](const auto &pair) { return pair.first == key; });
        if (!value.isNull())  // a null value removes the pair
            pairs.append({key, value});
    }
    return pairs;
}

} // namespace

// The challenge belongs to verifierFor(0), so the exchange must present that verifier unless
// code_challenge is overridden.
HttpResult EmulatorClient::authorize(const QList<std::pair<QString, QString>> &overrides)
{
    const auto pairs = withOverrides({{QStringLiteral("client_id"), clientId},
                                      {QStringLiteral("redirect_uri"), redirectUri},
                                      {QStringLiteral("response_type"), QStringLiteral("code")},
                                      {QStringLiteral("scope"), scopes},
                                      {QStringLiteral("code_challenge"), challengeOf(verifierFor(0))},
                                      {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
                                      {QStringLiteral("state"), QStringLiteral("st4te_Value-1")},
                                      {QStringLiteral("prompt"), QStringLiteral("select_account consent")}},
                                     overrides);
    return send("GET", QStringLiteral("/o/oauth2/v2/auth?") + formEncode(pairs));
}

// Decodes the code fully, since exchange() escapes it again; otherwise a %2F would be sent as
// %252F.
QString EmulatorClient::codeFrom(const HttpResult &consent)
{
    const QUrl location(QString::fromUtf8(consent.header("Location")));
    return QUrlQuery(location).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
}

HttpResult EmulatorClient::exchange(const QString &code, const QString &verifier,
                                    const QList<std::pair<QString, QString>> &overrides)
{
    const auto pairs = withOverrides({{QStringLiteral("client_id"), clientId},
                                      {QStringLiteral("code"), code},
                                      {QStringLiteral("code_verifier"), verifier},
                                      {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                      {QStringLiteral("redirect_uri"), redirectUri}},
                                     overrides);
    return send("POST", QStringLiteral("/token"), formEncode(pairs).toLatin1(),
                {{"Content-Type", "application/x-www-form-urlencoded"}});
}

HttpResult EmulatorClient::refresh(const QString &refreshToken)
{
    return send("POST", QStringLiteral("/token"),
                formEncode({{QStringLiteral("client_id"), clientId},
                            {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                            {QStringLiteral("refresh_token"), refreshToken}})
                    .toLatin1(),
                {{"Content-Type", "application/x-www-form-urlencoded"}});
}

// A failed consent gives an empty code, the exchange then yields no tokens, and accessToken is
// overwritten with an empty string.
EmulatorClient::Tokens EmulatorClient::signIn()
{
    const HttpResult consent = authorize();
    const QJsonObject answer = exchange(codeFrom(consent), verifierFor(0)).json();
    Tokens tokens{answer[QStringLiteral("access_token")].toString(),
                  answer[QStringLiteral("refresh_token")].toString(),
                  answer[QStringLiteral("id_token")].toString()};
    accessToken = tokens.access;
    return tokens;
}

QList<std::pair<QByteArray, QByteArray>> EmulatorClient::bearer() const
{
    return {{"Authorization", "Bearer " + accessToken.toLatin1()}};
}

QString EmulatorClient::escapeForQuery(const QString &name)
{
    QString escaped = name;
    // Backslashes go first, or the ones added for quotes would be doubled. The name a'b\c becomes
    // a\'b\\c.
    escaped.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    escaped.replace(QLatin1String("'"), QLatin1String("\\'"));
    return escaped;
}

HttpResult EmulatorClient::listFolders(const QString &name, const QString &parent)
{
    // The three-argument arg() fills all markers in one pass, so a name that contains "%3" stays
    // as it is.
    const QString q = QStringLiteral("mimeType = '%1' and name = '%2' and trashed = false and '%3' in parents")
                          .arg(folderType, escapeForQuery(name), parent);
    return send("GET", QStringLiteral("/drive/v3/files?q=%1&fields=files(id,name)&spaces=drive&pageSize=10")
                           .arg(QString::fromLatin1(QUrl::toPercentEncoding(q))),
                {}, bearer());
}

// Returns the new folder's id, empty when the request fails. An empty parent leaves "parents" out
// of the metadata.
QString EmulatorClient::createFolder(const QString &name, const QString &parent)
{
    QJsonObject metadata{{QStringLiteral("name"), name}, {QStringLiteral("mimeType"), folderType}};
    if (!parent.isEmpty())
        metadata.insert(QStringLiteral("parents"), QJsonArray{parent});
    auto headers = bearer();
    headers.emplace_back("Content-Type", "application/json; charset=UTF-8");
    return send("POST", QStringLiteral("/drive/v3/files?fields=id"), QJsonDocument(metadata).toJson(), headers)
        .json()[QStringLiteral("id")]
        .toString();
}

// Sends metadata only; the type and length headers announce the bytes that put() sends later. With
// kUnknownLength no length is announced.
HttpResult EmulatorClient::openSession(const QString &name, qint64 size, const QString &parent, const QString &mimeType)
{
    QJsonObject metadata{{QStringLiteral("name"), name}, {QStringLiteral("mimeType"), mimeType}};
    if (!parent.isEmpty())
        metadata.insert(QStringLiteral("parents"), QJsonArray{parent});
    auto headers = bearer();
    headers.emplace_back("Content-Type", "application/json; charset=UTF-8");
    headers.emplace_back("X-Upload-Content-Type", mimeType.toUtf8());
    if (size != kUnknownLength)
        headers.emplace_back("X-Upload-Content-Length", QByteArray::number(size));
    return send("POST", QStringLiteral("/upload/drive/v3/files?uploadType=resumable&fields=id"),
                QJsonDocument(metadata).toJson(QJsonDocument::Compact), headers);
}

QUrl EmulatorClient::sessionUrl(const HttpResult &opened)
{
    return QUrl(QString::fromLatin1(opened.header("Location")));
}

HttpResult EmulatorClient::put(const QUrl &session, const QByteArray &bytes, qint64 offset, qint64 total)
{
    QList<std::pair<QByteArray, QByteArray>> headers{{"Content-Type", "video/quicktime"}};
    if (total > 0 || total == kUnknownLength) {
        headers.append({"Content-Range", "bytes " + QByteArray::number(offset) + '-'
                                             + QByteArray::number(offset + bytes.size() - 1) + '/'
                                             + (total == kUnknownLength ? QByteArray("*") : QByteArray::number(total))});
    }
    return send("PUT", session, bytes, headers);
}

HttpResult EmulatorClient::queryStatus(const QUrl &session, qint64 total)
{
    const QByteArray length = total == kUnknownLength ? QByteArray("*") : QByteArray::number(total);
    return send("PUT", session, {}, {{"Content-Range", "bytes */" + length}});
}

// The same size and seed give the same bytes, so a test can recreate the data instead of storing
// it.
QByteArray EmulatorClient::randomBytes(qint64 size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

QJsonObject stateFile(const QJsonObject &state, const QString &id)
{
    for (const QJsonValue &file : state[QStringLiteral("files")].toArray()) {
        if (file[QStringLiteral("id")].toString() == id)
            return file.toObject();
    }
    return {};
}

QByteArray sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}
