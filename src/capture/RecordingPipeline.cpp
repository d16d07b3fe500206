#include "capture/RecordingPipeline.h"

#include "capture/OverlayRenderer.h"
#include "storage/BlockNames.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <filesystem>
#include <map>
#include <system_error>

namespace quedra {
namespace {

// The result of a closed block, delivered on the main thread; a block that got no frame is not reported.
// A failed block is reported with its file, which may still hold the fragments finished before the failure.
void deliverSegmentResult(const SegmentWriter::Result &result, FailedSegment block,
                          const RecordingPipeline::Reports &reports, const RecordingPipeline::Completion &completion)
{
    if (const auto *error = std::get_if<CaptureError>(&result)) {
        block.errorText = error->localizedDescription();
        if (error->kind() != CaptureError::Kind::emptySegment) {
            if (reports.segmentFailed && QFileInfo::exists(block.filePath))
                reports.segmentFailed(block);
            else if (reports.recordingError)
                reports.recordingError(block.errorText);
        }
    } else if (reports.segmentFinished) {
        reports.segmentFinished(std::get<FinishedSegment>(result));
    }
    if (completion)
        completion();
}

std::optional<QString> createDirectory(const QString &path)
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(path).toStdString()), error);
    if (error)
        return QString::fromLocal8Bit(error.message());
    return std::nullopt;
}

} // namespace

// Main thread only: runs deliveries in the order their numbers were handed out.
class RecordingPipeline::OrderedDelivery {
public:
    void deliver(quint64 number, std::function<void()> work)
    {
        m_waiting.emplace(number, std::move(work));
        while (!m_waiting.empty() && m_waiting.begin()->first == m_next) {
            std::function<void()> next = std::move(m_waiting.begin()->second);
            m_waiting.erase(m_waiting.begin());
            ++m_next;
            next();
        }
    }

private:
    quint64 m_next = 0;
    std::map<quint64, std::function<void()>> m_waiting;
};

RecordingPipeline::RecordingPipeline(std::shared_ptr<MainThreadPort> mainThread, Reports reports,
                                     OverlayConfigurationBox &overlay)
    : m_mainThread(std::move(mainThread)),
      m_delivery(std::make_shared<OrderedDelivery>()),
      m_reports(std::move(reports)),
      m_overlay(overlay)
{
}

std::function<void(std::function<void()>)> RecordingPipeline::reserveDelivery()
{
    // Callable from any thread, exactly once.
    return [port = m_mainThread, delivery = m_delivery, number = m_nextDelivery++](std::function<void()> work) {
        port->post([delivery, number, work = std::move(work)]() mutable { delivery->deliver(number, std::move(work)); });
    };
}

RecordingPipeline::~RecordingPipeline() = default;

void RecordingPipeline::setAudioFormat(const std::optional<AudioFormat> &format)
{
    m_audioFormat = format;
}

void RecordingPipeline::beginRecording(const RecordingTarget &target)
{
    if (m_writer)
        finishWriter(std::move(m_writer), std::nullopt, {});
    RecordingTarget adjusted = target;
    if (const auto reserved = m_reservedNextIndex.constFind(target.incidentID); reserved != m_reservedNextIndex.cend())
        adjusted.nextIndex = std::max(adjusted.nextIndex, *reserved);
    m_target = adjusted;
    m_retryAfter.reset();
    m_isRecording = true;
    m_statistics = {};
}

void RecordingPipeline::stopRecording(Completion completion)
{
    m_isRecording = false;
    closeWriter(std::move(completion));
    m_target.reset();
    m_latestFrontBuffer.reset();
}

void RecordingPipeline::finishCurrentSegment(Completion completion)
{
    closeWriter(std::move(completion));
}

void RecordingPipeline::closeWriter(Completion completion)
{
    if (m_writer)
        finishWriter(std::move(m_writer), std::nullopt, std::move(completion));
    else
        postCompletion(std::move(completion));
}

void RecordingPipeline::finishWriter(std::unique_ptr<SegmentWriter> writer, std::optional<MediaTime> endTime,
                                     Completion completion)
{
    // The handler runs on the writer's own thread, possibly after this pipeline is gone: it holds only its place
    // in the delivery order and copies of the reports.
    FailedSegment block{writer->incidentID(), writer->index(), writer->filePath(), {}};
    writer->finish(
        endTime,
        [deliver = reserveDelivery(), reports = m_reports, block](const SegmentWriter::Result &result,
                                                                  const Completion &done) {
            deliver([result, block, reports, done] { deliverSegmentResult(result, block, reports, done); });
        },
        std::move(completion));
}

void RecordingPipeline::postCompletion(Completion completion)
{
    if (completion)
        reserveDelivery()(std::move(completion));
}

void RecordingPipeline::handleFrontFrame(const VideoFrame &front)
{
    if (m_isRecording)
        m_latestFrontBuffer = front;
}

void RecordingPipeline::handleVideoFrame(const VideoFrame &back, MediaTime time)
{
    if (!m_isRecording || !m_target || back.isNull())
        return;

    if (m_writer && time - m_writer->startTime() >= segmentLength)
        finishWriter(std::move(m_writer), time, {}); // this frame starts the next block
    else if (m_writer && !m_writer->isWriting())
        finishWriter(std::move(m_writer), std::nullopt, {}); // failed: report it now, not when the minute is up

    if (!m_writer && !openNextSegment(time)) {
        ++m_statistics.framesDroppedByPipeline;
        return;
    }
    if (!m_compositor)
        m_compositor.emplace(outputSize);

    const QStringList lines = overlayLines(m_overlay.load(), m_timestampCache);
    const std::optional<VideoFrame> composed =
        m_compositor->compose(back, m_latestFrontBuffer, lines, m_writer->pixelBufferPool());
    if (!composed || !m_writer->appendVideoFrame(*composed, time)) {
        ++m_statistics.framesDroppedByPipeline;
        return;
    }
    ++m_statistics.framesWritten;
}

bool RecordingPipeline::openNextSegment(MediaTime time)
{
    if (!m_target)
        return false;
    if (m_retryAfter && time < *m_retryAfter)
        return false;

    // Files already there, for example left by a process that died, are never overwritten.
    const QDir directory(m_target->directory);
    qint64 index = m_target->nextIndex;
    while (QFileInfo::exists(directory.filePath(chunkFileName(index))))
        ++index;

    std::optional<QString> failure = createDirectory(m_target->directory);
    if (!failure) {
        if (!m_useHEVC)
            m_useHEVC = SegmentWriter::hardwareHevcAvailable();
        SegmentWriter::Parameters parameters;
        parameters.filePath = directory.filePath(chunkFileName(index));
        parameters.incidentID = m_target->incidentID;
        parameters.index = index;
        parameters.startTime = time;
        parameters.startDate = QDateTime::currentDateTime();
        parameters.useHEVC = *m_useHEVC;
        parameters.outputSize = outputSize;
        parameters.audio = m_audioFormat;
        const BlockProgress opened{m_target->incidentID, index, parameters.filePath, parameters.startDate, 0, 0};
        // Posted straight to the main thread, not in the delivery order: a block's growth must not wait
        // for the previous block's result, and it comes from the writer's thread after the opening was posted.
        parameters.bytesBecameFinal = [port = m_mainThread, reports = m_reports, opened](qint64 finalBytes,
                                                                                         MediaTime covered) {
            BlockProgress grown = opened;
            grown.finalBytes = finalBytes;
            grown.finalSeconds = covered.seconds();
            port->post([reports, grown] {
                if (reports.blockGrew)
                    reports.blockGrew(grown);
            });
        };
        auto created = SegmentWriter::create(parameters);
        if (std::holds_alternative<std::unique_ptr<SegmentWriter>>(created)) {
            m_mainThread->post([reports = m_reports, opened] {
                if (reports.blockOpened)
                    reports.blockOpened(opened);
            });
        }
        if (auto *writer = std::get_if<std::unique_ptr<SegmentWriter>>(&created))
            m_writer = std::move(*writer);
        else
            failure = std::get<CaptureError>(created).localizedDescription();
    }

    if (failure) {
        m_writer.reset();
        m_retryAfter = time + retryDelay;
        const QString text = QStringLiteral("No se pudo crear el bloque %1: %2").arg(index).arg(*failure);
        reserveDelivery()([reports = m_reports, text] {
            if (reports.recordingError)
                reports.recordingError(text);
        });
        return false;
    }

    m_target->nextIndex = index + 1;
    m_reservedNextIndex.insert(m_target->incidentID, index + 1);
    m_retryAfter.reset();
    return true;
}

void RecordingPipeline::handleAudioSamples(const AudioSamples &samples)
{
    if (!m_isRecording || !m_writer || !m_writer->hasAudioInput() || !m_writer->isWriting())
        return;
    if (samples.time < m_writer->startTime())
        return; // sound from before the block's first frame belongs to no block
    if (!m_writer->appendAudio(samples))
        ++m_statistics.audioBuffersDropped;
}

bool RecordingPipeline::readyForMoreMediaData() const
{
    if (!m_isRecording)
        return false;
    if (!m_writer || !m_writer->isWriting())
        return true; // the frame opens a block, waits out a retry or meets a failed block: never held back
    const PixelBufferPool &pool = m_writer->pixelBufferPool();
    return m_writer->isReadyForMoreMediaData() && pool.framesInUse() < pool.capacity();
}

} // namespace quedra
