/*
 * Copies ready-made I420 pictures into frames borrowed from a SegmentWriter's own pool, hands them
 * over on a 30-per-second clock, and turns the writer's callback into a blocking wait. The writer
 * must exist first, because both the pool and the start time come from it. A block file is made by
 * chaining the two steps, and a shortfall in either gives nothing.
 */
#include "WriterHarness.h"

#include <libyuv.h>

#include <future>

namespace quedra::test {

int appendFrames(SegmentWriter &writer, const std::vector<VideoFrame> &pictures, int first, int count,
                 bool withAudio)
{
    int appended = 0;
    for (int i = first; i < first + count; ++i) {
        // A pool that stays empty for ten seconds ends the loop, so the result can be below
        // `count`.
        std::optional<VideoFrame> frame = writer.pixelBufferPool().acquire(std::chrono::seconds(10));
        if (!frame)
            break;
        const VideoFrame &picture = pictures[std::size_t(i) % pictures.size()];
        libyuv::I420Copy(picture.data(0), picture.stride(0), picture.data(1), picture.stride(1), picture.data(2),
                         picture.stride(2), frame->data(0), frame->stride(0), frame->data(1), frame->stride(1),
                         frame->data(2), frame->stride(2), picture.width(), picture.height());
        // A refused frame isn't counted, but its time slot still passes: frame 31 stays at 31/30 s
        // after the start.
        if (writer.appendVideoFrame(*frame, frameTime(writer.startTime(), i)))
            ++appended;
        if (withAudio) {
            // Both bounds come from the frame index, so chunks meet without gap or overlap: frame
            // 2 covers samples 3200 to 4799.
            const qint64 firstSample = qint64(i) * toneSampleRate / 30;
            const qint64 endSample = qint64(i + 1) * toneSampleRate / 30;
            writer.appendAudio({writer.startTime() + MediaTime{firstSample, toneSampleRate},
                                toneSamples(toneSampleRate, int(endSample - firstSample), firstSample)});
        }
    }
    return appended;
}

std::optional<SegmentWriter::Result> finishAndWait(SegmentWriter &writer, std::optional<MediaTime> endTime)
{
    // The callback shares ownership of the promise, so a result that arrives after the wait below
    // has given up still finds it alive.
    auto promise = std::make_shared<std::promise<SegmentWriter::Result>>();
    auto result = promise->get_future();
    writer.finish(endTime, [promise](const SegmentWriter::Result &value, const SegmentWriter::Completion &) {
        promise->set_value(value);
    });
    if (result.wait_for(std::chrono::minutes(1)) != std::future_status::ready)
        return std::nullopt;
    return result.get();
}

std::optional<FinishedSegment> writeBlockFile(const QString &path, int frames, const QDateTime &startDate)
{
    SegmentWriter::Parameters parameters;
    parameters.filePath = path;
    parameters.incidentID = QUuid::createUuid();
    parameters.index = 1;
    parameters.startDate = startDate;
    auto created = SegmentWriter::create(parameters);
    auto *writer = std::get_if<std::unique_ptr<SegmentWriter>>(&created);
    if (!writer)
        return std::nullopt;
    // I420Copy doesn't scale, so the picture has to be of the writer's output size.
    const std::vector<VideoFrame> grey{solidFrame(PixelFormat::i420, parameters.outputSize, Yuv{128, 128, 128})};
    if (appendFrames(**writer, grey, 0, frames, false) != frames)
        return std::nullopt;
    const auto result = finishAndWait(**writer, std::nullopt);
    if (!result || !std::holds_alternative<FinishedSegment>(*result))
        return std::nullopt;
    return std::get<FinishedSegment>(*result);
}

} // namespace quedra::test
