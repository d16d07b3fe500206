/*
 * Runs the emulator as a child process and drives it over HTTP from blocking test code. start()
 * must succeed first, because it reads the port from the child's output and every later URL is
 * built from that port. The control calls post small JSON bodies through control(), which rests on
 * request(); request() spins a local event loop until the reply finishes. consent() and
 * answerSignIn() play the user who opens the authorization address, the latter for an app that
 * prints it and reads the redirect from standard input.
 */
#include "EmulatorProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QProcess>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>

namespace quedra::test {
namespace {

// Used twice in start(), for the launch and then for the port line, so a failing start can take
// about 30 s.
constexpr int kStartTimeoutMs = 15000;
constexpr int kControlTimeoutMs = 15000;

} // namespace

EmulatorProcess::EmulatorProcess()
{
    // Standard error goes straight to the test's own, while standard output stays readable for the
    // port line.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A test that crashes must not leave its emulator running (and holding its output pipe).
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

EmulatorProcess::~EmulatorProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // SIGTERM gets five seconds before SIGKILL; the second wait lets the killed child be reaped
    // before m_process is destroyed.
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

// The environment variable wins over the path compiled in, so another emulator binary can be used
// without rebuilding.
QString EmulatorProcess::executablePath()
{
    const QString overridden = qEnvironmentVariable("QUEDRA_EMULATOR");
    if (!overridden.isEmpty())
        return overridden;
#ifdef QUEDRA_EMULATOR_PATH
    return QStringLiteral(QUEDRA_EMULATOR_PATH);
#else
    return qEnvironmentVariable("QUEDRA_BUILD_DIR") + QStringLiteral("/tools/drive-emulator/quedra-drive-emulator");
#endif
}

bool EmulatorProcess::start(const QStringList &arguments)
{
    const QString program = executablePath();
    if (!QFileInfo(program).isExecutable()) {
        m_error = QStringLiteral("emulator not built: %1").arg(program);
        return false;
    }
    // Port 0 leaves the choice of a free port to the system, so emulators running side by side do
    // not collide.
    m_process.start(program, QStringList{QStringLiteral("--port"), QStringLiteral("0")} + arguments);
    if (!m_process.waitForStarted(kStartTimeoutMs)) {
        m_error = m_process.errorString();
        return false;
    }

    const QByteArray prefix = "QUEDRA_EMULATOR_PORT=";
    QByteArray output;
    QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired()) {
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith(prefix)) {
                bool ok = false;
                m_port = line.mid(prefix.size()).toUShort(&ok);
                // "QUEDRA_EMULATOR_PORT=41873" gives 41873; a value such as 70000 overflows
                // ushort, clears ok, and the line joins the output quoted in the error.
                if (ok && m_port != 0)
                    return true;
            }
            output += line + '\n';
        }
        // Checked after the buffered lines are drained, so a port line printed just before an exit
        // is still seen.
        if (m_process.state() == QProcess::NotRunning)
            break;
        m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    m_error = QStringLiteral("no port line from the emulator; output: %1").arg(QString::fromUtf8(output));
    return false;
}

QUrl EmulatorProcess::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

// Returns nothing if no HTTP status arrived, for example on a refused connection; an error status
// such as 404 is still a Reply. A timeoutMs of zero or less means the control timeout.
std::optional<EmulatorProcess::Reply> EmulatorProcess::request(const QByteArray &method, const QString &pathAndQuery,
                                                               const QByteArray &body, const QByteArray &contentType,
                                                               int timeoutMs)
{
    QNetworkRequest request(QUrl(baseUrl().toString() + pathAndQuery, QUrl::StrictMode));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(timeoutMs > 0 ? timeoutMs : kControlTimeoutMs);
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    QNetworkReply *reply = method == "GET" ? m_network.get(request) : m_network.sendCustomRequest(request, method, body);

    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished will not emit finished again, so entering the loop then
    // would hang.
    if (!reply->isFinished())
        loop.exec();
    // Deletion waits for a later pass of the event loop, so the reads below still have a live
    // reply.
    reply->deleteLater();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    return Reply{status.toInt(), reply->readAll(), reply->rawHeader("Location")};
}

// An empty object is still sent as "{}", so the request carries a content type. Success means
// exactly 200; even a 204 counts as failure.
bool EmulatorProcess::control(const QString &path, const QJsonObject &body)
{
    const auto reply = request("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact));
    return reply && reply->status == 200;
}

QJsonObject EmulatorProcess::state()
{
    const auto reply = request("GET", QStringLiteral("/emulator/state"));
    return reply ? QJsonDocument::fromJson(reply->body).object() : QJsonObject();
}

// A kind missing from the state and a state that could not be fetched both give 0.
int EmulatorProcess::requestCount(const QString &kind)
{
    return state().value(QLatin1String("requests")).toObject().value(kind).toInt();
}

// The body travels as a JSON string, so it has to be valid UTF-8 to arrive unchanged.
bool EmulatorProcess::fault(const QString &kind, int status, const QByteArray &body, int count, const QJsonObject &headers)
{
    QJsonObject fault{
        {QStringLiteral("kind"), kind},
        {QStringLiteral("count"), count},
        {QStringLiteral("status"), status},
        {QStringLiteral("body"), QString::fromUtf8(body)},
    };
    if (!headers.isEmpty())
        fault.insert(QStringLiteral("headers"), headers);
    return control(QStringLiteral("/emulator/faults"), fault);
}

bool EmulatorProcess::cutUploads(qint64 afterBytes, int count, const QString &mimeType)
{
    QJsonObject body{{QStringLiteral("afterBytes"), afterBytes}, {QStringLiteral("count"), count}};
    // Without a MIME type the key is left out rather than sent as an empty string.
    if (!mimeType.isEmpty())
        body.insert(QStringLiteral("mimeType"), mimeType);
    return control(QStringLiteral("/emulator/cut"), body);
}

bool EmulatorProcess::hold(const QString &kind, int count, int after)
{
    return control(QStringLiteral("/emulator/hold"),
                   {{QStringLiteral("kind"), kind}, {QStringLiteral("count"), count}, {QStringLiteral("after"), after}});
}

bool EmulatorProcess::release()
{
    return control(QStringLiteral("/emulator/release"));
}

// Calls request() directly instead of control() because the caller's timeout has to bound how long
// the reply may take.
bool EmulatorProcess::awaitRequests(const QString &kind, int count, int timeoutMs)
{
    const QJsonObject body{{QStringLiteral("kind"), kind}, {QStringLiteral("count"), count}};
    const auto reply = request("POST", QStringLiteral("/emulator/await"), QJsonDocument(body).toJson(QJsonDocument::Compact),
                               "application/json", timeoutMs);
    return reply && reply->status == 200;
}

bool EmulatorProcess::deleteFile(const QString &fileID)
{
    return control(QStringLiteral("/emulator/delete"), {{QStringLiteral("fileId"), fileID}});
}

bool EmulatorProcess::delay(const QString &kind, int milliseconds, int count)
{
    return control(QStringLiteral("/emulator/delay"),
                   {{QStringLiteral("kind"), kind}, {QStringLiteral("ms"), milliseconds}, {QStringLiteral("count"), count}});
}

bool EmulatorProcess::expireSessions()
{
    return control(QStringLiteral("/emulator/expire-sessions"));
}

bool EmulatorProcess::rejectAccessToken(const QString &token)
{
    return control(QStringLiteral("/emulator/reject-access-token"), {{QStringLiteral("token"), token}});
}

// Uses the same endpoint as rejectAccessToken(); the "all" key replaces the token.
bool EmulatorProcess::rejectAllAccessTokens()
{
    return control(QStringLiteral("/emulator/reject-access-token"), {{QStringLiteral("all"), true}});
}

bool EmulatorProcess::invalidateGrants()
{
    return control(QStringLiteral("/emulator/invalid-grant"));
}

bool EmulatorProcess::denyNextConsent()
{
    return control(QStringLiteral("/emulator/deny-consent"));
}

bool EmulatorProcess::reset()
{
    return control(QStringLiteral("/emulator/reset"));
}

EmulatorProcess::TerminalSignIn EmulatorProcess::answerSignIn(QProcess &app, int readTimeoutMs)
{
    static const QRegularExpression address(QStringLiteral("(http://\\S+)"));
    TerminalSignIn signIn;
    QUrl authorization;
    while (!authorization.isValid() && app.waitForReadyRead(readTimeoutMs)) {
        signIn.printed += QString::fromUtf8(app.readAllStandardOutput());
        if (const auto found = address.match(signIn.printed); found.hasMatch())
            authorization = QUrl(found.captured(1));
    }
    signIn.sawAddress = authorization.isValid();
    const auto redirect = signIn.sawAddress ? consent(authorization) : std::nullopt;
    if (redirect) {
        // The fully encoded form holds no raw line breaks, so the newline ends the answer.
        app.write(redirect->toString(QUrl::FullyEncoded).toUtf8() + '\n');
        signIn.answered = true;
    }
    // Closed even without an answer, so an app waiting on standard input reaches end of file
    // instead of blocking.
    app.closeWriteChannel();
    return signIn;
}

std::optional<QUrl> EmulatorProcess::consent(const QUrl &authorizationURL)
{
    const QString pathAndQuery = QString::fromLatin1(authorizationURL.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority));
    const auto reply = request("GET", pathAndQuery);
    if (!reply || reply->status != 302 || reply->location.isEmpty())
        return std::nullopt;
    return QUrl::fromEncoded(reply->location);
}

} // namespace quedra::test
