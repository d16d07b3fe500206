/*
 * Times the compositor on synthetic pictures, both by itself and feeding a segment writer. For
 * each frame runPipeline() composes into a buffer from the writer's pool, appends the picture and
 * the matching stretch of tone, and at the end finishes the writer and waits for its result.
 * composeOnlyMsPerFrame() repeats the compose step with a pool of its own and no writer. Both
 * cycle through the camera pictures by index modulo the count, so neither camera's list may be
 * empty.
 */
#include "PipelineRun.h"

#include "capture/FrameCompositor.h"
#include "capture/OverlayRenderer.h"
#include "capture/SegmentWriter.h"
#include "capture/TimestampCache.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <future>
#include <numbers>

using namespace quedra;

namespace {

constexpr int sampleRate = 48000;
const OverlayConfiguration overlay{true, true, QStringLiteral("19.432608 N, -99.133209 W")};

// RUSAGE_SELF adds up all threads of this process, so work done off the calling thread counts too.
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The phase comes from the absolute sample number, so consecutive blocks join without a jump.
QByteArray tone(qint64 firstSample, int count)
{
    QByteArray bytes(count * int(sizeof(qint16)), Qt::Uninitialized);
    auto *samples = reinterpret_cast<qint16 *>(bytes.data());
    for (int i = 0; i < count; ++i)
        samples[i] = qint16(6000 * std::sin(2 * std::numbers::pi * 440 * double(firstSample + i) / sampleRate));
    return bytes;
}

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

} // namespace

// Returns -1 as soon as a compose yields no frame. `frames` must be above 0, as the total is
// divided by it.
double composeOnlyMsPerFrame(const SyntheticCameras &cameras, int frames)
{
    PixelBufferPool pool(PixelFormat::i420, FrameCompositor::defaultOutputSize, 2);
    FrameCompositor compositor;
    TimestampCache timestamps;
    const QDateTime start = QDateTime::currentDateTime();
    Clock::duration total{};
    for (int i = 0; i < frames; ++i) {
        const QStringList lines = overlayLines(overlay, timestamps, start.addMSecs(i * 1000 / 30));
        // The clock starts after the text lines are made, so only compose() itself is timed.
        const auto begin = Clock::now();
        auto frame = compositor.compose(cameras.back[i % cameras.back.size()],
                                        cameras.front[i % cameras.front.size()], lines, pool);
        total += Clock::now() - begin;
        if (!frame)
            return -1;
    }
    return milliseconds(total) / frames;
}

RunFigures runPipeline(const SyntheticCameras &cameras, int frames, const QString &outputPath)
{
    RunFigures figures;
    const double cpuBefore = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();

    SegmentWriter::Parameters parameters;
    parameters.filePath = outputPath;
    parameters.index = 1;
    parameters.startTime = MediaTime{0, 30};
    parameters.startDate = QDateTime::currentDateTime();
    parameters.audio = AudioFormat{sampleRate, 1, AudioSampleFormat::int16};
    auto created = SegmentWriter::create(parameters);
    if (auto *error = std::get_if<CaptureError>(&created)) {
        figures.error = error->localizedDescription();
        return figures;
    }
    SegmentWriter &writer = *std::get<std::unique_ptr<SegmentWriter>>(created);

    FrameCompositor compositor;
    TimestampCache timestamps;
    Clock::duration composing{};
    for (int i = 0; i < frames; ++i) {
        // Whole milliseconds since the start: frame 1 is at 33 ms, frame 30 at 1000 ms.
        const QStringList lines = overlayLines(overlay, timestamps, parameters.startDate.addMSecs(i * 1000 / 30));
        const VideoFrame &back = cameras.back[i % cameras.back.size()];
        const VideoFrame &front = cameras.front[i % cameras.front.size()];
        auto begin = Clock::now();
        std::optional<VideoFrame> composed = compositor.compose(back, front, lines, writer.pixelBufferPool());
        while (!composed) {
            // The encoder is behind: wait for it to give a frame back instead of dropping this one.
            ++figures.poolWaits;
            // The call is there to wait, up to 5 seconds a time. Its result is dropped at the end
            // of the statement, and compose() then asks the pool again.
            writer.pixelBufferPool().acquire(std::chrono::seconds(5));
            // The clock is restarted so that neither the failed attempt nor the wait counts as
            // composing time.
            begin = Clock::now();
            composed = compositor.compose(back, front, lines, writer.pixelBufferPool());
        }
        composing += Clock::now() - begin;
        if (!writer.appendVideoFrame(*composed, MediaTime{i, 30})) {
            figures.error = QStringLiteral("frame %1 refused").arg(i);
            return figures;
        }
        // Both ends are computed from the frame number, so each block starts where the last one
        // ended: frame 2 covers samples 3200 up to 4800. The qint64 matters, since i * 48000 would
        // overflow an int from frame 44740 on.
        const qint64 firstSample = qint64(i) * sampleRate / 30;
        const qint64 endSample = qint64(i + 1) * sampleRate / 30;
        writer.appendAudio({MediaTime{firstSample, sampleRate}, tone(firstSample, int(endSample - firstSample))});
    }

    // finish() reports through a callback, and the future holds this thread until it has been
    // called. The lambda refers to the local promise, so the function must not return before get()
    // does.
    std::promise<SegmentWriter::Result> finished;
    writer.finish(std::nullopt, [&finished](const SegmentWriter::Result &result, const SegmentWriter::Completion &) {
        finished.set_value(result);
    });
    const SegmentWriter::Result result = finished.get_future().get();
    // Taken after the writer has finished, so the time for the remaining encoding is included.
    figures.wallSeconds = wall.nsecsElapsed() / 1e9;
    figures.cpuSeconds = processCpuSeconds() - cpuBefore;
    figures.frames = frames;
    figures.composeMsPerFrame = milliseconds(composing) / frames;
    if (const auto *error = std::get_if<CaptureError>(&result)) {
        figures.error = error->localizedDescription();
        return figures;
    }
    figures.ok = true;
    return figures;
}
