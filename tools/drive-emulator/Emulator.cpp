/*
 * Routes requests to the OAuth, Drive and control handlers and applies injected faults on the way.
 * begin() names the kind of a request; PUTs to an upload session go to beginSessionPut, and the
 * rest come back through BufferedRequest to handleBuffered. There a request is counted, given its
 * delay and gate, and answered by a fault if one is queued, else by its handler. The kind string
 * ties this together: it is the key for counts, waits, holds, delays and faults alike.
 */
#include "Emulator.h"

#include "AnswerGate.h"

#include "FormData.h"
#include "GoogleErrors.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

namespace quedra::emulator {

namespace {

const QString drivePrefix = QStringLiteral("/drive/v3/files");
const QString uploadPrefix = QStringLiteral("/upload/drive/v3/files");

// Decides whether a default fault takes the OAuth error shape or Drive's. The prefix test covers
// the plain "token" as well as "token.code" and its siblings.
bool isOAuthKind(const QString &kind)
{
    return kind == QLatin1String("auth") || kind.startsWith(QLatin1String("token"))
        || kind == QLatin1String("revoke");
}

// The file id in ".../files/<id>", empty when the path is the collection.
std::optional<QString> fileIdIn(const QString &path, const QString &prefix)
{
    if (path == prefix)
        return QString();
    // The slash is part of the test so that a longer name such as "/drive/v3/filesX" does not
    // match.
    if (!path.startsWith(prefix + QLatin1Char('/')))
        return std::nullopt;
    const QString id = path.mid(prefix.size() + 1);
    // "/drive/v3/files/abc" gives "abc", but a trailing slash or a further segment, as in
    // "/drive/v3/files/a/b", is no match and ends up as kind "other".
    if (id.isEmpty() || id.contains(QLatin1Char('/')))
        return std::nullopt;
    return id;
}

// Carries the kind found by begin() over to the moment the request is finished. It refers to the
// emulator without owning it, so the emulator must outlive it.
class BufferedRequest : public PendingRequest {
public:
    BufferedRequest(Emulator &emulator, QString kind) : m_emulator(emulator), m_kind(std::move(kind)) {}
    Reply finish(HttpRequest &request) override { return m_emulator.handleBuffered(m_kind, request); }

private:
    Emulator &m_emulator;
    QString m_kind;
};

} // namespace

// Members are initialised in the order the header declares them. m_drive therefore exists before
// m_uploads, but m_faults does not yet, so the UploadSessions constructor must not use it.
Emulator::Emulator(const EmulatorOptions &options)
    : m_options(options),
      m_oauth(options.email, options.accessTokenLifetimeSeconds),
      m_drive(options.dataDir),
      m_uploads(m_drive, m_faults)
{
}

// Uses just the path, method, query and headers. OAuth paths match whatever the method is; a wrong
// method there is left to the handling code. A Drive path with an unsupported method becomes
// "other".
QString Emulator::classify(const HttpRequest &request) const
{
    const QString &path = request.path;
    const QByteArray &method = request.method;
    if (path.startsWith(QLatin1String("/emulator/")))
        return QStringLiteral("control");
    if (path == QLatin1String("/o/oauth2/v2/auth"))
        return QStringLiteral("auth");
    if (path == QLatin1String("/token"))
        return QStringLiteral("token");
    if (path == QLatin1String("/revoke"))
        return QStringLiteral("revoke");
    if (const auto id = fileIdIn(path, drivePrefix)) {
        if (id->isEmpty() && method == "GET")
            return QStringLiteral("files.list");
        if (id->isEmpty() && method == "POST")
            return QStringLiteral("files.create");
        if (!id->isEmpty() && method == "GET")
            return QStringLiteral("files.get");
        return QStringLiteral("other");
    }
    if (const auto id = fileIdIn(path, uploadPrefix)) {
        // The upload_id marks a PUT into an open session, on the collection path as well as on a
        // file's path, so this comes before the tests on the id.
        if (method == "PUT" && FormData::parse(request.rawQuery).contains(QStringLiteral("upload_id"))) {
            const QByteArray range = request.header("content-range").trimmed();
            return range.startsWith("bytes */") ? QStringLiteral("upload.status") : QStringLiteral("upload.put");
        }
        if (id->isEmpty() && method == "POST")
            return QStringLiteral("upload.create");
        if (!id->isEmpty() && method == "PATCH")
            return QStringLiteral("upload.update");
        return QStringLiteral("other");
    }
    return QStringLiteral("other");
}

void Emulator::count(const QString &kind)
{
    const qint64 seen = m_requestCounts[kind] += 1;
    // Runs backwards because takeAt shifts the entries behind the removed one. A wait for 3
    // requests opens when the running total for its kind reaches 3.
    for (qsizetype i = m_awaiting.size() - 1; i >= 0; --i) {
        if (m_awaiting.at(i).kind == kind && seen >= m_awaiting.at(i).count)
            m_awaiting.takeAt(i).gate->open();
    }
}

// Held answers share one gate until it is released, so a single open() lets them all go. Calling
// this uses up one step of an armed hold.
std::shared_ptr<AnswerGate> Emulator::heldAnswer(const QString &kind)
{
    if (!m_faults.takeHold(kind))
        return nullptr;
    if (!m_heldAnswers)
        m_heldAnswers = std::make_shared<AnswerGate>();
    ++m_heldCount;
    return m_heldAnswers;
}

int Emulator::releaseHeldAnswers()
{
    // The member is emptied before the gate opens, so a request held from then on gets a new gate
    // and waits for the next release.
    if (const auto gate = std::exchange(m_heldAnswers, nullptr))
        gate->open();
    return std::exchange(m_heldCount, 0);
}

void Emulator::log(const HttpRequest &request, const QString &kind, int status) const
{
    if (!m_options.verbose)
        return;
    QTextStream out(stderr);
    out << request.method << ' ' << request.path << " [" << kind << "] -> ";
    // Status 0 stands for a body still being streamed, when there is no answer to report yet.
    if (status == 0)
        out << "streaming " << request.contentLength << " bytes" << Qt::endl;
    else
        out << status << Qt::endl;
}

// Takes one use of a queued fault and builds its answer. A body supplied with the fault is sent as
// it is; otherwise the default imitates the endpoint: an HTML page for consent, OAuth JSON for
// token and revoke, Drive JSON for the rest.
std::optional<HttpResponse> Emulator::injectedFault(const QString &kind)
{
    const auto fault = m_faults.takeFault(kind);
    if (!fault)
        return std::nullopt;
    HttpResponse response;
    if (fault->body) {
        response.status = fault->status;
        response.body = *fault->body;
        QJsonParseError error;
        // Parsed just to pick the content type; the bytes are not changed. An empty body is not
        // valid JSON and goes out as text.
        QJsonDocument::fromJson(response.body, &error);
        response.setHeader("Content-Type", error.error == QJsonParseError::NoError
                                               ? QByteArray("application/json; charset=UTF-8")
                                               : QByteArray("text/plain; charset=UTF-8"));
    } else if (kind == QLatin1String("auth")) {
        response = HttpResponse::text(fault->status, "text/html; charset=utf-8",
                                      "<html><body><h1>Error " + QByteArray::number(fault->status)
                                          + "</h1></body></html>");
    } else if (isOAuthKind(kind)) {
        const QString code = fault->status == 400 ? QStringLiteral("invalid_request")
            : fault->status == 401                ? QStringLiteral("invalid_client")
                                                  : QStringLiteral("internal_failure");
        response = oauthError(fault->status, code, QString::fromLatin1(reasonPhrase(fault->status)));
    } else {
        response = driveFaultDefault(fault->status);
    }
    response.status = fault->status;
    // The fault's own headers come last, after those of the default answer.
    for (const auto &[name, value] : fault->headers)
        response.setHeader(name, value);
    return response;
}

std::unique_ptr<PendingRequest> Emulator::begin(const HttpRequest &request)
{
    const QString kind = classify(request);
    if (kind == QLatin1String("upload.put") || kind == QLatin1String("upload.status"))
        return beginSessionPut(request, kind);
    return std::make_unique<BufferedRequest>(*this, kind);
}

Reply Emulator::handleBuffered(const QString &classified, HttpRequest &request)
{
    // Control requests leave before counting and fault injection, so an "any" fault or hold can't
    // block the calls that steer the emulator.
    if (classified == QLatin1String("control")) {
        Reply reply = request.path == QLatin1String("/emulator/await") ? awaitRequests(request)
                                                                        : Reply::of(control(request));
        log(request, classified, reply.response.status);
        return reply;
    }

    // The grant type is in the body, which classify() does not look at, so the token kind is
    // refined here, before it is used as a key.
    QString kind = classified;
    FormData tokenForm;
    if (kind == QLatin1String("token")) {
        tokenForm = FormData::parse(request.body);
        const QString grant = tokenForm.valueOr(QStringLiteral("grant_type"));
        kind = grant == QLatin1String("authorization_code") ? QStringLiteral("token.code")
            : grant == QLatin1String("refresh_token")       ? QStringLiteral("token.refresh")
                                                            : QStringLiteral("token.other");
    }
    // Counting comes before the delay, gate and fault, so a request counts as arrived even if its
    // answer is held or replaced.
    count(kind);

    Reply reply;
    // Delay, hold and fault are taken independently, so one request can use up all three. A fault
    // returns before the handlers run, which leaves OAuth and Drive state untouched.
    reply.delayMs = m_faults.takeDelay(kind);
    reply.gate = heldAnswer(kind);
    if (auto fault = injectedFault(kind)) {
        reply.response = std::move(*fault);
        log(request, kind, reply.response.status);
        return reply;
    }

    const bool post = request.method == "POST";
    if (kind == QLatin1String("auth")) {
        reply.response = request.method == "GET"
            ? authorize(request)
            : driveError(405, QStringLiteral("httpMethodNotAllowed"), QStringLiteral("Method Not Allowed"));
    } else if (kind.startsWith(QLatin1String("token"))) {
        reply.response = post ? token(tokenForm, kind)
                              : oauthError(405, QStringLiteral("invalid_request"),
                                           QStringLiteral("The token endpoint only takes POST."));
    } else if (kind == QLatin1String("revoke")) {
        reply.response = revoke(request);
    } else if (kind == QLatin1String("files.list")) {
        reply.response = listFiles(request);
    } else if (kind == QLatin1String("files.create")) {
        reply.response = createFile(request);
    } else if (kind == QLatin1String("files.get")) {
        // The optional holds a value here because classify() gives this kind only when an id was
        // found.
        reply.response = getFile(request, *fileIdIn(request.path, drivePrefix));
    } else if (kind == QLatin1String("upload.create")) {
        // The empty id means a new file; upload.update below passes an existing one.
        reply.response = openUploadSession(request, QString());
    } else if (kind == QLatin1String("upload.update")) {
        reply.response = openUploadSession(request, *fileIdIn(request.path, uploadPrefix));
    } else {
        reply.response = driveError(404, QStringLiteral("notFound"),
                                     QStringLiteral("No such endpoint: %1 %2")
                                         .arg(QString::fromLatin1(request.method), request.path));
    }
    log(request, kind, reply.response.status);
    return reply;
}

// There is no request here to classify, so the answer has Drive's error shape whatever endpoint
// was addressed.
HttpResponse Emulator::protocolError(int status, const QString &message)
{
    return driveError(status, QStringLiteral("badRequest"), message);
}

} // namespace quedra::emulator
