/*
 * Answers the control requests that make the emulator misbehave on demand and report what it
 * holds. control() takes the action from the path, checks the JSON body, mostly through
 * integerField(), and passes the values to the shared members m_faults, m_drive, m_uploads and
 * m_oauth. awaitRequests() compares a wanted count with m_requestCounts and, if it is not reached
 * yet, returns a Reply with a closed gate that m_awaiting holds too. stateSnapshot() reads the
 * same members to build one JSON object, and reset() clears them and then lets waiting callers go.
 */
#include "Emulator.h"

#include "AnswerGate.h"
#include "GoogleErrors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quedra::emulator {

namespace {

// Merges extra result fields with "ok": true. That key is inserted last, so it wins over an "ok"
// in extra.
HttpResponse controlOk(QJsonObject extra = {})
{
    extra.insert(QStringLiteral("ok"), true);
    return HttpResponse::json(200, QJsonDocument(extra));
}

HttpResponse controlError(int status, const QString &message)
{
    return HttpResponse::json(status, QJsonDocument(QJsonObject{{QStringLiteral("ok"), false},
                                                                {QStringLiteral("error"), message}}));
}

// Whole numbers only; doubles that are not integral are refused.
std::optional<qint64> integerField(const QJsonObject &object, const QString &key, qint64 fallback)
{
    // There are three outcomes: an absent or null field gives the fallback, a whole number gives
    // itself, and anything else gives nullopt. Callers must therefore test the optional before
    // reading it.
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return fallback;
    // toInteger() returns 0 for a number that is not whole, so 1.5 is compared with 0.0 and
    // refused, while 2.0 is compared with 2.0 and accepted.
    if (!value.isDouble() || value.toDouble() != double(value.toInteger()))
        return std::nullopt;
    return value.toInteger();
}

} // namespace

HttpResponse Emulator::control(HttpRequest &request)
{
    // Drops the prefix by length without comparing it, so the caller must pass only paths that
    // begin with it. "/emulator/faults" becomes "faults".
    const QString action = request.path.mid(QStringLiteral("/emulator/").size());
    if (action == QLatin1String("state")) {
        if (request.method != "GET")
            return controlError(405, QStringLiteral("Use GET."));
        return HttpResponse::json(200, QJsonDocument(stateSnapshot()));
    }
    // The method is checked before the action is known, so a GET on an unknown action is answered
    // 405, not 404.
    if (request.method != "POST")
        return controlError(405, QStringLiteral("Use POST."));

    QJsonObject body;
    // An empty body is allowed and acts as an empty object, since actions such as "reset" need no
    // arguments.
    if (!request.body.trimmed().isEmpty()) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return controlError(400, QStringLiteral("The body must be a JSON object."));
        body = document.object();
    }

    if (action == QLatin1String("faults")) {
        const QString kind = body.value(QStringLiteral("kind")).toString();
        if (!FaultControl::isKind(kind))
            return controlError(400, QStringLiteral("Unknown kind '%1'.").arg(kind));
        const auto count = integerField(body, QStringLiteral("count"), 1);
        const auto status = integerField(body, QStringLiteral("status"), 500);
        // The optionals are tested before they are dereferenced. Missing fields pass, because
        // their fallbacks of 1 and 500 lie within the limits.
        if (!count || *count < 1 || !status || *status < 100 || *status > 599)
            return controlError(400, QStringLiteral("count must be >= 1 and status in 100..599."));
        FaultControl::Fault fault;
        fault.status = int(*status);
        // Clamps before narrowing, so a count of 3000000000 becomes 2147483647 instead of wrapping
        // to a negative int.
        fault.remaining = int(qMin<qint64>(*count, std::numeric_limits<int>::max()));
        // A string is sent as its UTF-8 bytes and an object as compact JSON. With an absent or
        // null field, fault.body keeps its default; numbers, booleans and arrays are refused.
        const QJsonValue text = body.value(QStringLiteral("body"));
        if (text.isString())
            fault.body = text.toString().toUtf8();
        else if (text.isObject())
            fault.body = QJsonDocument(text.toObject()).toJson(QJsonDocument::Compact);
        else if (!text.isUndefined() && !text.isNull())
            return controlError(400, QStringLiteral("body must be a string or an object."));
        // toObject() gives an empty object for a missing field or another type, in which case the
        // loop adds no headers.
        const QJsonObject headers = body.value(QStringLiteral("headers")).toObject();
        for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
            const QByteArray name = it.key().toLatin1();
            const QByteArray value = it.value().toString().toUtf8();
            if (name.isEmpty() || name.contains(':') || name.contains('\n') || value.contains('\n')
                || value.contains('\r')) {
                return controlError(400, QStringLiteral("Invalid header '%1'.").arg(it.key()));
            }
            fault.headers.append({name, value});
        }
        // Registered only after the last check has passed, so a refused request leaves no
        // half-built fault behind.
        m_faults.addFault(kind, std::move(fault));
        return controlOk();
    }
    if (action == QLatin1String("cut")) {
        // The fallback of -1 fails the range check below, which makes afterBytes a required field.
        // An explicit 0 is accepted.
        const auto afterBytes = integerField(body, QStringLiteral("afterBytes"), -1);
        const auto count = integerField(body, QStringLiteral("count"), 1);
        if (!afterBytes || *afterBytes < 0 || !count || *count < 1)
            return controlError(400, QStringLiteral("afterBytes must be a number >= 0 and count >= 1."));
        m_faults.armCut(*afterBytes, int(qMin<qint64>(*count, std::numeric_limits<int>::max())),
                        body.value(QStringLiteral("mimeType")).toString());
        return controlOk();
    }
    if (action == QLatin1String("delay")) {
        const QString kind = body.value(QStringLiteral("kind")).toString();
        // Required in the same way as afterBytes: without the field, -1 is out of range and the
        // request gets 400.
        const auto ms = integerField(body, QStringLiteral("ms"), -1);
        const auto count = integerField(body, QStringLiteral("count"), 1);
        if (!FaultControl::isKind(kind))
            return controlError(400, QStringLiteral("Unknown kind '%1'.").arg(kind));
        if (!ms || *ms < 0 || *ms > 600000 || !count || *count < 1)
            return controlError(400, QStringLiteral("ms must be in 0..600000 and count >= 1."));
        m_faults.addDelay(kind, int(*ms), int(qMin<qint64>(*count, std::numeric_limits<int>::max())));
        return controlOk();
    }
    if (action == QLatin1String("corrupt")) {
        const QString fileId = body.value(QStringLiteral("fileId")).toString();
        // A fileId corrupts content that is already stored, and count and mimeType are then
        // ignored. Without one, the corruption is armed in m_faults instead.
        if (!fileId.isEmpty()) {
            if (!m_drive.corruptContent(fileId))
                return controlError(404, QStringLiteral("No stored file '%1' with content.").arg(fileId));
            return controlOk();
        }
        const auto count = integerField(body, QStringLiteral("count"), 1);
        if (!count || *count < 1)
            return controlError(400, QStringLiteral("Give \"fileId\", or a count >= 1 (and a mimeType)."));
        m_faults.armCorruption(int(qMin<qint64>(*count, std::numeric_limits<int>::max())),
                               body.value(QStringLiteral("mimeType")).toString());
        return controlOk();
    }
    if (action == QLatin1String("hold")) {
        const QString kind = body.value(QStringLiteral("kind")).toString();
        const auto count = integerField(body, QStringLiteral("count"), 1);
        const auto after = integerField(body, QStringLiteral("after"), 0);
        if (!FaultControl::isKind(kind))
            return controlError(400, QStringLiteral("Unknown kind '%1'.").arg(kind));
        // The upper limits keep both values well inside int, so the casts below need no clamping
        // as the other actions do.
        if (!count || *count < 1 || *count > 1000000 || !after || *after < 0 || *after > 1000000)
            return controlError(400, QStringLiteral("count must be in 1..1000000 and after in 0..1000000."));
        m_faults.addHold(kind, int(*count), int(*after));
        return controlOk();
    }
    if (action == QLatin1String("release"))
        return controlOk({{QStringLiteral("released"), releaseHeldAnswers()}});
    if (action == QLatin1String("delete")) {
        const QString fileId = body.value(QStringLiteral("fileId")).toString();
        if (!m_drive.remove(fileId))
            return controlError(404, QStringLiteral("No stored file '%1' that is not a folder.").arg(fileId));
        return controlOk();
    }
    if (action == QLatin1String("expire-sessions"))
        return controlOk({{QStringLiteral("expired"), m_uploads.expireAll()}});
    if (action == QLatin1String("reject-access-token")) {
        // "all" takes precedence: when it is true, a token in the same body is not looked at.
        if (body.value(QStringLiteral("all")).toBool())
            return controlOk({{QStringLiteral("rejected"), m_oauth.rejectAllAccessTokens()}});
        const QString token = body.value(QStringLiteral("token")).toString();
        if (token.isEmpty())
            return controlError(400, QStringLiteral("Give \"token\" or \"all\": true."));
        // A token that rejectAccessToken() reports as not rejected still gets status 200, with
        // "rejected": 0, so callers have to read the number.
        return controlOk({{QStringLiteral("rejected"), m_oauth.rejectAccessToken(token) ? 1 : 0}});
    }
    if (action == QLatin1String("invalid-grant"))
        return controlOk({{QStringLiteral("invalidated"), m_oauth.invalidateRefreshTokens()}});
    if (action == QLatin1String("deny-consent")) {
        // Only sets a flag for a later consent; reset() clears it again.
        m_denyNextConsent = true;
        return controlOk();
    }
    if (action == QLatin1String("reset")) {
        reset();
        return controlOk();
    }
    return controlError(404, QStringLiteral("Unknown control '%1'.").arg(action));
}

// Builds the success answer at once and decides only whether it must wait. The count is a total
// since the last reset(), not a number of further requests, so a total already reached is answered
// without a gate.
Reply Emulator::awaitRequests(const HttpRequest &request)
{
    if (request.method != "POST")
        return Reply::of(controlError(405, QStringLiteral("Use POST.")));
    // Unlike control(), a parse error is not reported separately. A malformed body becomes an
    // empty object, which leaves kind empty for the check below.
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString kind = body.value(QStringLiteral("kind")).toString();
    const auto count = integerField(body, QStringLiteral("count"), 1);
    if (!FaultControl::kinds().contains(kind) || !count || *count < 1)
        return Reply::of(controlError(400, QStringLiteral("Give a request kind and a count >= 1.")));
    Reply reply = Reply::of(controlOk());
    // With count 3 and two requests seen, the reply waits; with three or more it goes out
    // directly. A kind not seen yet compares as 0.
    if (m_requestCounts.value(kind) < *count) {
        reply.gate = std::make_shared<AnswerGate>();
        // The reply and the list share one gate, so opening it through m_awaiting frees this very
        // reply.
        m_awaiting.append({kind, *count, reply.gate});
    }
    return reply;
}

QJsonObject Emulator::stateSnapshot()
{
    QJsonArray files;
    for (const DriveFile *file : m_drive.files()) {
        QJsonObject entry{
            {QStringLiteral("id"), file->id},
            {QStringLiteral("name"), file->name},
            {QStringLiteral("mimeType"), file->mimeType},
            {QStringLiteral("parents"), QJsonArray::fromStringList(file->parents)},
            {QStringLiteral("version"), file->version},
        };
        // Size, hashes and content path are reported only for entries that have content, so
        // readers of the snapshot must expect folders without these keys.
        if (!file->isFolder()) {
            entry.insert(QStringLiteral("size"), file->size);
            entry.insert(QStringLiteral("sha256"), QString::fromLatin1(m_drive.sha256Hex(*file)));
            entry.insert(QStringLiteral("md5"), QString::fromLatin1(m_drive.md5Hex(*file)));
            entry.insert(QStringLiteral("path"), file->contentPath);
        }
        files.append(entry);
    }
    QJsonObject requests;
    // Zeros go in first and real counts overwrite them, so a kind that was never requested still
    // shows up as 0.
    for (const QString &kind : FaultControl::kinds())
        requests.insert(kind, 0);
    for (auto it = m_requestCounts.cbegin(); it != m_requestCounts.cend(); ++it)
        requests.insert(it.key(), it.value());
    return {
        {QStringLiteral("rootId"), m_drive.rootId()},
        {QStringLiteral("files"), files},
        {QStringLiteral("requests"), requests},
        {QStringLiteral("sessions"), m_uploads.describe()},
        {QStringLiteral("oauth"), m_oauth.summary()},
    };
}

// Puts the stores, faults and counters back first and wakes waiting callers last, so whoever
// continues after being released meets the cleared state.
void Emulator::reset()
{
    m_uploads.reset();
    m_drive.reset();
    m_oauth.reset();
    m_faults.reset();
    m_requestCounts.clear();
    m_denyNextConsent = false;
    // Nobody is kept waiting by what was forgotten.
    releaseHeldAnswers();
    // The exchange empties m_awaiting before the first gate opens, so the loop walks its own list
    // and no opened gate stays registered.
    for (const Awaiting &waiting : std::exchange(m_awaiting, {}))
        waiting.gate->open();
}

} // namespace quedra::emulator
