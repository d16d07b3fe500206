/*
 * Tracks how much of a growing block is final and how much the session has confirmed, and sends
 * the difference in chunks. Growth reports build a history that maps byte counts to seconds of
 * media. The exchanges with the session return an Outcome and leave the confirmed count alone: the
 * caller stores it with setConfirmedBytes before asking for the next chunk.
 */
#include "uploads/StreamingUpload.h"

#include "drive/DriveError.h"
#include "uploads/LocalFileFailure.h"

#include <QFile>

namespace quedra {
namespace {

StreamingUpload::Outcome failed(Failure failure)
{
    return {StreamingUpload::Outcome::Kind::failed, 0, std::move(failure)};
}

} // namespace

StreamingUpload::StreamingUpload(StreamedBlock opened) : m_block(std::move(opened))
{
    // The first step covers what was already final at opening; it is read from m_block because the
    // argument has been moved from.
    m_growth.append({m_block.finalBytes, m_block.finalSeconds});
}

void StreamingUpload::grew(const StreamedBlock &progress)
{
    // Keeps the byte counts in m_growth strictly rising, which secondsHeldBy relies on to stop
    // early.
    if (progress.finalBytes <= m_block.finalBytes)
        return;
    m_block.finalBytes = progress.finalBytes;
    // The muxer may start a fragment on a sound packet a little ahead of the picture: never go back.
    m_block.finalSeconds = std::max(m_block.finalSeconds, progress.finalSeconds);
    m_growth.append({m_block.finalBytes, m_block.finalSeconds});
}

double StreamingUpload::secondsHeldBy(qint64 bytes) const
{
    double seconds = 0;
    // Takes the last step that fits entirely: with steps of 100 bytes for 2 s and 250 bytes for 5
    // s, 200 bytes hold 2 s and 99 bytes hold 0.
    for (const Step &step : m_growth) {
        if (step.bytes > bytes)
            break;
        seconds = step.seconds;
    }
    return seconds;
}

std::optional<qint64> StreamingUpload::nextChunkLength() const
{
    const qint64 waiting = m_block.finalBytes - m_confirmed;
    // With 700 KiB waiting, 188 KiB are left over and 512 KiB are sent; the remainder waits for
    // more growth.
    const qint64 whole = std::min(waiting - waiting % DriveAPI::kChunkGranularity, kMaximumChunk);
    if (whole <= 0)
        return std::nullopt;
    return whole;
}

QCoro::Task<StreamingUpload::Outcome> StreamingUpload::sendChunk(QNetworkAccessManager &network, QUrl session,
                                                                 QString contentType, qint64 length)
{
    const qint64 offset = m_confirmed;
    QFile file(m_block.filePath);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        co_return failed(localFileFailure(file.errorString()));
    const QByteArray body = file.read(length);
    // A short read must not go out, since the request announces exactly this length.
    if (body.size() != length)
        co_return failed(localFileFailure(file.errorString()));
    file.close();

    const PreparedRequest request = DriveAPI::chunkRequest(session, offset, length, contentType);
    const Result<HttpAnswer> answer = co_await sendRequest(network, request, body);
    if (!answer)
        co_return failed(answer.failure());
    switch (answer->status) {
    case 308: {
        const std::optional<QByteArray> range = answer->header("Range");
        // The session's own count is used, not offset plus length, because it may have kept only
        // part of the chunk.
        const qint64 held =
            DriveAPI::resumeOffset(range ? std::optional(QString::fromLatin1(*range)) : std::nullopt);
        co_return Outcome{Outcome::Kind::confirmed, held, std::nullopt};
    }
    case 404:
    case 410:
        co_return Outcome{Outcome::Kind::expired, 0, std::nullopt};
    default:
        co_return failed(driveHTTPError(answer->status, answer->body));
    }
}

QCoro::Task<StreamingUpload::Outcome> StreamingUpload::queryStatus(const DriveAPI &drive, QUrl session)
{
    // The total is still unknown while the block grows, so the query names none.
    const Result<ResumableUploadState> state = co_await drive.queryUploadStatus(session, DriveAPI::kUnknownSize);
    if (!state)
        co_return failed(state.failure());
    switch (state->kind) {
    case ResumableUploadState::Kind::incomplete:
        co_return Outcome{Outcome::Kind::confirmed, state->nextOffset, std::nullopt};
    case ResumableUploadState::Kind::expired:
        co_return Outcome{Outcome::Kind::expired, 0, std::nullopt};
    case ResumableUploadState::Kind::completed:
        break;
    }
    // A session of unknown length completes only with its total, which is never sent while the block is open.
    co_return failed(DriveError::invalidResponse());
}

} // namespace quedra
