/*
 * Takes the bytes of one PUT into an upload session and works out the answer. PutPlan::decide
 * first checks the head against the session; if bytes are to follow, an UploadPutRequest appends
 * them to the part file piece by piece and moves `received` forward. finish() then asks
 * sessionStateResponse for the answer, while connectionLost() keeps what arrived. Several requests
 * may share one session, so `received` is read afresh for each piece and is the one measure of
 * what is stored.
 */
#include "UploadPut.h"

#include "ContentRange.h"
#include "DriveStore.h"
#include "FieldMask.h"
#include "FormData.h"
#include "GoogleErrors.h"
#include "UploadSessions.h"

namespace quedra::emulator {

PutPlan PutPlan::decide(UploadSession &session, const HttpRequest &request)
{
    auto reject = [](const QString &message) {
        PutPlan plan;
        plan.rejection = driveBadRequest(message);
        return plan;
    };

    ContentRange range;
    const QByteArray header = request.header("content-range");
    if (header.isEmpty()) {
        // The whole file in one request.
        range.total = request.contentLength;
        // A body of 500 bytes becomes a range ending at byte 499 with a total of 500. An empty
        // body gets a total but no range.
        if (request.contentLength > 0) {
            range.hasRange = true;
            range.last = request.contentLength - 1;
        }
    } else {
        const auto parsed = ContentRange::parse(header);
        if (!parsed)
            return reject(QStringLiteral("Failed to parse Content-Range header."));
        range = *parsed;
    }

    if (!range.hasRange && request.contentLength > 0)
        return reject(QStringLiteral("A Content-Range without a byte range must come with an empty body."));
    if (range.hasRange && range.length() != request.contentLength)
        return reject(QStringLiteral("The Content-Range covers %1 byte(s) but the body has %2.")
                          .arg(range.length())
                          .arg(request.contentLength));
    if (range.total && session.total && *range.total != *session.total)
        return reject(QStringLiteral("The upload size %1 differs from the size %2 declared before.")
                          .arg(*range.total)
                          .arg(*session.total));
    // A total below `received` could never be met by the equality test that completes an upload:
    // with 300 bytes held, a total of 200 is refused.
    if (range.total && *range.total < session.received)
        return reject(QStringLiteral("The upload size %1 is smaller than the %2 byte(s) already uploaded.")
                          .arg(*range.total)
                          .arg(session.received));

    PutPlan plan;
    // Tested before the offset, so a client that missed the final answer can repeat its PUT and
    // still get the file resource.
    if (session.completed) {
        plan.kind = Kind::StatusQuery;
        return plan;
    }
    // A gap is refused, an overlap is not. With 100 bytes held, a start at 150 fails, while a
    // start at 60 passes and consume() skips the 40 known bytes. consume() depends on this check.
    if (range.hasRange && range.first > session.received) {
        return reject(QStringLiteral("Invalid request.  According to the Content-Range header, the upload "
                                     "offset is %1 byte(s), which exceeds already uploaded size of %2 byte(s).")
                          .arg(range.first)
                          .arg(session.received));
    }
    // Stored only after the last rejection, so a refused PUT leaves the session unchanged.
    if (range.total)
        session.total = range.total;
    if (!range.hasRange) {
        plan.kind = Kind::StatusQuery;
        return plan;
    }
    plan.kind = Kind::Data;
    plan.firstByte = range.first;
    return plan;
}

HttpResponse sessionStateResponse(UploadSession &session, UploadSessions &sessions, DriveStore &store,
                                  const HttpRequest &request)
{
    const std::optional<QString> fields = FormData::parse(request.rawQuery).value(QStringLiteral("fields"));
    const std::optional<FieldMask> requested = FieldMask::parse(fields.value_or(session.fields));
    if (!requested) {
        return driveError(400, QStringLiteral("invalidParameter"), QStringLiteral("Invalid field selection %1").arg(*fields),
                           QStringLiteral("global"), QStringLiteral("fields"), QStringLiteral("parameter"));
    }
    // Completion can also happen on a status query. An empty PUT without Content-Range sets the
    // total to 0, which equals the 0 bytes received, and so finishes an empty file.
    if (!session.completed && session.total && session.received == *session.total) {
        if (!sessions.complete(session)) {
            return driveError(500, QStringLiteral("backendError"),
                               QStringLiteral("The received bytes could not be stored."));
        }
    }
    if (session.completed) {
        const DriveFile *file = store.find(session.fileId);
        if (!file)
            return driveUploadSessionGone();
        return HttpResponse::json(200, QJsonDocument(store.resource(*file, *requested)));
    }
    // The Range end is inclusive: 100 bytes held are reported as bytes=0-99.
    HttpResponse response = HttpResponse::empty(308);
    // No Range header at all when nothing has arrived yet.
    if (session.received > 0)
        response.setHeader("Range", "bytes=0-" + QByteArray::number(session.received - 1));
    return response;
}

// m_part takes its path from m_session, because the parameter has been moved from by then;
// m_session must therefore stay declared before m_part. Append mode continues after the bytes of
// earlier PUTs.
UploadPutRequest::UploadPutRequest(std::shared_ptr<UploadSession> session, UploadSessions &sessions,
                                   DriveStore &store, qint64 firstByte, std::optional<qint64> cutAfter,
                                   int delayMs, std::shared_ptr<AnswerGate> gate)
    : m_session(std::move(session)), m_sessions(sessions), m_store(store), m_offset(firstByte),
      m_cutAfter(cutAfter), m_delayMs(delayMs), m_gate(std::move(gate)), m_part(m_session->partPath)
{
    // Unbuffered: every accepted byte is in the file when `received` says so.
    if (!m_part.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        m_writeFailed = true;
}

UploadPutRequest::~UploadPutRequest()
{
    closePart();
}

bool UploadPutRequest::consume(QByteArrayView data)
{
    // Trims the piece to what the cut still allows. With a cut at 10 and pieces of 8, the first
    // passes whole and the second shrinks to 2; m_consumed is then 10 and the return value false
    // closes the connection.
    if (m_cutAfter)
        data = data.first(qMin<qint64>(data.size(), *m_cutAfter - m_consumed));
    m_consumed += data.size();
    m_session->bodyBytes += data.size();

    const qint64 start = m_offset;
    m_offset += data.size();
    // Nothing new to store, but the body is still read on so that finish() can answer.
    if (m_writeFailed || m_session->expired || m_session->completed || m_offset <= m_session->received)
        return !m_cutAfter || m_consumed < *m_cutAfter;

    // With 100 bytes held and a 64-byte piece starting at 60, the first 40 are skipped, 24 are
    // written and `received` becomes 124. The index cannot be negative, since decide() refused any
    // start beyond `received`.
    const QByteArrayView fresh = data.sliced(m_session->received - start);
    const qint64 written = m_part.write(fresh.data(), fresh.size());
    if (written != fresh.size()) {
        m_writeFailed = true;
    } else {
        // Adjoining pieces stored within the same millisecond are merged into one arrival. `end`
        // is exclusive, so the next piece starts exactly there.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        auto &arrivals = m_session->arrivals;
        if (!arrivals.isEmpty() && arrivals.last().end == m_session->received && arrivals.last().atMs == now)
            arrivals.last().end += written;
        else
            arrivals.append({m_session->received, m_session->received + written, now});
        m_session->received += written;
    }
    return !m_cutAfter || m_consumed < *m_cutAfter;
}

void UploadPutRequest::closePart()
{
    // May run several times, from finish() or connectionLost() and again from the destructor; the
    // later calls do nothing.
    if (m_part.isOpen()) {
        if (!m_part.flush())
            m_writeFailed = true;
        m_part.close();
    }
}

void UploadPutRequest::connectionLost()
{
    if (m_done)
        return;
    m_done = true;
    // Comes before the test below because a failed flush sets m_writeFailed, which must prevent
    // completion.
    closePart();
    // The bytes stay with the session; if they were the last ones, the
    // upload is complete even though its answer never left.
    if (!m_session->expired && !m_writeFailed && m_session->total
        && m_session->received == *m_session->total) {
        m_sessions.complete(*m_session);
    }
}

Reply UploadPutRequest::finish(HttpRequest &request)
{
    m_done = true;
    // Closed before m_writeFailed is read, so that a failed flush yields the 503 and
    // sessionStateResponse does not complete the upload.
    closePart();
    Reply reply;
    reply.delayMs = m_delayMs;
    reply.gate = m_gate;
    if (m_session->expired) {
        reply.response = driveUploadSessionGone();
    } else if (m_writeFailed) {
        reply.response = driveError(503, QStringLiteral("backendError"),
                                     QStringLiteral("The emulator could not store the received bytes."));
    } else {
        reply.response = sessionStateResponse(*m_session, m_sessions, m_store, request);
    }
    // A cut that the body did not reach still costs the answer.
    reply.dropWithoutAnswer = m_cutAfter.has_value();
    return reply;
}

} // namespace quedra::emulator
