/*
 * Encodes one block's pictures and sound into a fragmented QuickTime file on a thread of its own.
 * create() opens the encoders, the file and the muxer, then starts that thread; the append
 * functions check their input and queue it without waiting for the encoders. run() takes the jobs
 * in order, encodes them and writes the packets, and the job queued by finish() comes last: it
 * closes or removes the file and calls the result handler. State is divided between the appending
 * thread, the writer thread and a part both share under a mutex or as atomics. After an encoding
 * or writing error the remaining jobs are skipped, and the error is reported when the block is
 * finished.
 */
#include "capture/SegmentWriter.h"

#include "capture/BlockFileOutput.h"
#include "capture/FfmpegHandles.h"
#include "capture/SegmentAudioEncoder.h"
#include "capture/SegmentVideoEncoder.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

namespace quedra {
namespace {

// Length given to the last frame when finish() gets no end time, or one that is not after that
// frame.
constexpr MediaTime oneFrame{1, SegmentVideoEncoder::framesPerSecond};
// Most audio buffers that may wait at once; appendAudio refuses further ones until the writer
// thread catches up.
constexpr int audioQueueCapacity = 256;
// Packets waiting for the next frame's time to learn their duration; beyond this the encoder is not
// handing back what it was given, and they go out with one frame's duration.
constexpr std::size_t maxHeldVideoPackets = 120;
// 15360 ticks per second / 30 frames per second = 512 ticks.
const int64_t nominalFrameTicks = av_rescale_q(1, AVRational{1, SegmentVideoEncoder::framesPerSecond},
                                               SegmentVideoEncoder::timeBase);

// A picture with its time in video ticks, counted from the block's start.
struct VideoJob {
    VideoFrame frame;
    int64_t pts;
};
struct AudioJob {
    AudioSamples samples;
};
// The last job of a block. finish() computes the end on the appending thread, because the last
// frame's time and the frame count belong to that thread.
struct FinishJob {
    // Chosen when finish() is called. Jobs still queued may fail afterwards, so complete() looks
    // at the stored failure before it follows the outcome.
    enum class Outcome { close, discardEmpty, reportFailure };
    Outcome outcome = Outcome::close;
    int64_t endPts = 0;
    int64_t endSample = 0;
    double duration = 0;
    MediaTime length;
    SegmentWriter::ResultHandler handler;
    SegmentWriter::Completion completion;
};
using Job = std::variant<VideoJob, AudioJob, FinishJob>;

} // namespace

// Held by shared pointer from both the SegmentWriter and its thread, so a block can still be
// written out after its SegmentWriter is destroyed. Each field belongs to one of the groups marked
// below; moving a field to another thread means moving it to the shared group.
struct SegmentWriter::Impl {
    explicit Impl(const Parameters &parameters)
        : parameters(parameters), pool(PixelFormat::i420, parameters.outputSize, poolCapacity)
    {
    }

    const Parameters parameters;
    PixelBufferPool pool;
    std::unique_ptr<BlockFileOutput> blockFile; // outlives the muxer that writes into it
    ffmpeg::OutputContextPtr output;
    AVStream *videoStream = nullptr;
    AVStream *audioStream = nullptr;
    std::unique_ptr<SegmentVideoEncoder> video;
    std::unique_ptr<SegmentAudioEncoder> audio;
    // Detached by the destructor and not joined, so destroying a SegmentWriter does not wait for
    // the disk.
    std::thread thread;
    // Fixed at creation, so the appending thread never looks at the encoders.
    std::optional<AudioFormat> audioFormat;
    QString videoCodecName;

    // Owned by the appending thread.
    MediaTime lastVideoTime;
    int64_t lastVideoPts = AV_NOPTS_VALUE;
    int frameCount = 0;
    bool finishRequested = false;

    // Shared between the appending thread and the writer thread.
    std::atomic<bool> failed{false};
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    // Counts waiting pictures only: run() lowers it when it takes a job, before the picture is
    // encoded.
    int queuedVideo = 0;
    int queuedAudio = 0;
    // The first error only; later ones would just be its consequences.
    std::optional<CaptureError> failure;
    std::atomic<qint64> finalBytes{0};

    // Owned by the writer thread.
    std::map<int64_t, int64_t> frameDurations; // pts -> time until the next frame, once that is known
    int64_t lastSubmittedPts = AV_NOPTS_VALUE;
    std::deque<ffmpeg::PacketPtr> heldVideo;

    // Reads finishRequested, which has no lock, so it is for the appending thread alone.
    bool isWriting() const { return !finishRequested && !failed; }
    void enqueue(Job job);
    void run();
    int encodeVideo(VideoJob &job);
    int encodeAudio(const AudioJob &job);
    int collectVideoPackets();
    int writeVideoPackets(bool force);
    int writePacket(AVPacket *packet, AVStream *stream, AVRational timeBase);
    int noteFinalBytes(MediaTime covered);
    int finishStreams(const FinishJob &job);
    void complete(FinishJob &job);
    void fail(int error);
};

// Queues the finish job, which has no capacity limit and so cannot be refused. The append
// functions push for themselves, because their capacity check and their push must happen under one
// lock.
void SegmentWriter::Impl::enqueue(Job job)
{
    {
        std::lock_guard lock(mutex);
        jobs.push_back(std::move(job));
    }
    wake.notify_one();
}

// Body of the writer thread: sleeps until a job arrives and returns after the finish job. A block
// that never got a finish job would leave it waiting, which is why the destructor sends one.
void SegmentWriter::Impl::run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return !jobs.empty(); });
            // Moved out of the queue so that encoding and syncing run without the mutex and the
            // appending thread is not held up.
            job = std::move(jobs.front());
            jobs.pop_front();
            if (std::holds_alternative<VideoJob>(job))
                --queuedVideo;
            else if (std::holds_alternative<AudioJob>(job))
                --queuedAudio;
        }
        if (auto *finishJob = std::get_if<FinishJob>(&job)) {
            complete(*finishJob);
            return;
        }
        // Jobs are still taken out after a failure, which lets go of their pictures and leads on
        // to the finish job.
        if (failed)
            continue;
        int error = 0;
        if (auto *videoJob = std::get_if<VideoJob>(&job))
            error = encodeVideo(*videoJob);
        else
            error = encodeAudio(std::get<AudioJob>(job));
        if (error < 0)
            fail(error);
    }
}

void SegmentWriter::Impl::fail(int error)
{
    std::lock_guard lock(mutex);
    if (!failure)
        failure = CaptureError::writer(ffmpeg::errorText(error));
    // Raised after the error is stored and under the same lock, so whoever sees the flag and then
    // takes the lock finds the error.
    failed = true;
}

// A frame's duration is known only when the next one arrives, so each call first completes the
// previous frame. With frames at 0 and 520, the second call records 520 ticks for pts 0.
int SegmentWriter::Impl::encodeVideo(VideoJob &job)
{
    if (lastSubmittedPts != AV_NOPTS_VALUE)
        frameDurations[lastSubmittedPts] = job.pts - lastSubmittedPts;
    lastSubmittedPts = job.pts;
    const int error = video->send(&job.frame, job.pts);
    // Lets go of the picture before packets are written, so that it is not held through a file
    // sync.
    job.frame = VideoFrame();
    return error < 0 ? error : collectVideoPackets();
}

// Takes every packet the encoder has ready. EAGAIN means it wants more input and EOF that it is
// drained; neither is an error here.
int SegmentWriter::Impl::collectVideoPackets()
{
    for (;;) {
        ffmpeg::PacketPtr packet(av_packet_alloc());
        if (!packet)
            return AVERROR(ENOMEM);
        const int error = video->receive(packet.get());
        if (error == AVERROR(EAGAIN) || error == AVERROR_EOF)
            break;
        if (error < 0)
            return error;
        heldVideo.push_back(std::move(packet));
    }
    return writeVideoPackets(false);
}

// Writes encoded frames in decode order once each knows how long it is shown: until the next frame,
// so that the file's timeline follows the camera's clock.
int SegmentWriter::Impl::writeVideoPackets(bool force)
{
    while (!heldVideo.empty()) {
        AVPacket *packet = heldVideo.front().get();
        // Looked up by pts, since a packet may come out several frames after its picture went in.
        if (const auto known = frameDurations.find(packet->pts); known != frameDurations.end()) {
            packet->duration = known->second;
            frameDurations.erase(known);
        } else if (force || heldVideo.size() > maxHeldVideoPackets) {
            packet->duration = nominalFrameTicks;
        } else {
            // Later packets wait behind this one even if their durations are known, because decode
            // order must be kept.
            break;
        }
        if (const int error = writePacket(packet, videoStream, SegmentVideoEncoder::timeBase); error < 0)
            return error;
        heldVideo.pop_front();
    }
    return 0;
}

// Brings the packet from the encoder's clock to the stream's, which the muxer may have changed
// when it wrote the header. The start is read before the write and after the rescaling, so it is
// in the stream's time base: 30720 at 1/15360 means 2 s are covered.
int SegmentWriter::Impl::writePacket(AVPacket *packet, AVStream *stream, AVRational timeBase)
{
    av_packet_rescale_ts(packet, timeBase, stream->time_base);
    packet->stream_index = stream->index;
    // Not interleaved: the muxer keeps each fragment in memory anyway, and interleaving would hold video
    // back for as long as the microphone is late.
    // The muxer appends a fragment when the packet that starts the next one arrives: what grew the
    // file ends where this packet begins.
    const int64_t start = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    const int error = av_write_frame(output.get(), packet);
    if (error < 0)
        return error;
    return noteFinalBytes(start == AV_NOPTS_VALUE ? MediaTime{}
                                                  : MediaTime{std::max<int64_t>(start, 0) * stream->time_base.num,
                                                              stream->time_base.den});
}

// Called after each packet, but it does work only when the file position has grown. The order
// matters: sync first, then publish the count, then report it, so that no unsynced byte is
// announced.
int SegmentWriter::Impl::noteFinalBytes(MediaTime covered)
{
    // The fragmented muxer builds each fragment in memory and appends it whole, once per fragment, and
    // never seeks back over it. The bytes count only once synced: a power cut keeps what was reported.
    // The sync blocks this thread only; the camera's side keeps queueing (and drops when the queue is full).
    const qint64 written = avio_tell(output->pb);
    if (written <= finalBytes)
        return 0;
    if (const int error = blockFile->sync(); error < 0)
        return error;
    finalBytes = written;
    if (parameters.bytesBecameFinal)
        parameters.bytesBecameFinal(written, covered);
    return 0;
}

int SegmentWriter::Impl::encodeAudio(const AudioJob &job)
{
    const AVRational sampleClock{1, audio->format().sampleRate};
    // Position on the block's sample clock: sound arriving 0.25 s after the start at 48000 Hz
    // begins at sample 12000.
    const int64_t firstSample = (job.samples.time - parameters.startTime).rescaled(sampleClock);
    const int frames = int(job.samples.data.size() / audio->format().bytesPerFrame());
    return audio->push(reinterpret_cast<const uint8_t *>(job.samples.data.constData()), frames, firstSample,
                       [this, sampleClock](AVPacket *packet) { return writePacket(packet, audioStream, sampleClock); });
}

// Flushes what the encoders still hold. The last frame has no successor, so its duration comes
// from the block's end, and it must be recorded before the drain hands out the final packets. The
// forced write then empties the held queue, giving the nominal length to packets without a known
// duration.
int SegmentWriter::Impl::finishStreams(const FinishJob &job)
{
    if (lastSubmittedPts != AV_NOPTS_VALUE)
        frameDurations[lastSubmittedPts] = job.endPts - lastSubmittedPts;
    if (int error = video->send(nullptr, 0); error < 0)
        return error;
    if (int error = collectVideoPackets(); error < 0)
        return error;
    if (int error = writeVideoPackets(true); error < 0)
        return error;
    if (audio) {
        const AVRational sampleClock{1, audio->format().sampleRate};
        return audio->finish(job.endSample, [this, sampleClock](AVPacket *packet) {
            return writePacket(packet, audioStream, sampleClock);
        });
    }
    return 0;
}

// Settles the block's result on the writer thread. A stored failure wins over the requested
// outcome, and then neither the remaining frames nor the trailer are written and the file stays
// where it is.
void SegmentWriter::Impl::complete(FinishJob &job)
{
    std::optional<Result> result;
    {
        std::lock_guard lock(mutex);
        if (failure)
            result = *failure;
    }
    if (!result && job.outcome == FinishJob::Outcome::discardEmpty) {
        // The muxer goes before the file it writes into, and both before the file is removed.
        output.reset();
        blockFile.reset();
        QFile::remove(parameters.filePath);
        result = CaptureError::emptySegment();
    } else if (!result && job.outcome == FinishJob::Outcome::close) {
        int error = finishStreams(job);
        if (error >= 0)
            error = av_write_trailer(output.get());
        // Closed even after an error; the earlier error is the one reported.
        const int closeError = blockFile->close();
        if (error >= 0)
            error = closeError;
        if (error < 0) {
            result = CaptureError::writer(ffmpeg::errorText(error));
        } else {
            const QFileInfo file(parameters.filePath);
            // The trailer can add the last fragment after the final packet was counted, so this
            // last growth covers the block's whole length.
            if (file.size() > finalBytes) {
                finalBytes = file.size();
                if (parameters.bytesBecameFinal)
                    parameters.bytesBecameFinal(finalBytes, job.length);
            }
            result = FinishedSegment{parameters.incidentID, parameters.index,    parameters.filePath,
                                     parameters.startDate,  job.duration,         file.exists() ? file.size() : 0};
        }
    } else if (!result) {
        result = CaptureError::writer(QStringLiteral("El bloque %1 no se pudo escribir.").arg(parameters.index));
    }
    // Close everything before reporting, so the handler finds the file complete.
    heldVideo.clear();
    video.reset();
    audio.reset();
    output.reset();
    blockFile.reset();
    // The completion is only passed on: running it is the handler's task, and without a handler it
    // is not run.
    if (job.handler)
        job.handler(*result, job.completion);
}

// Builds everything that can fail before the thread starts, so an early return just drops `impl`
// and leaves no thread behind.
CaptureResult<std::unique_ptr<SegmentWriter>> SegmentWriter::create(const Parameters &parameters)
{
    auto impl = std::make_shared<Impl>(parameters);
    const QByteArray path = QFile::encodeName(parameters.filePath);

    AVFormatContext *context = nullptr;
    if (int error = avformat_alloc_output_context2(&context, nullptr, "mov", path.constData()); error < 0)
        return CaptureError::writer(ffmpeg::errorText(error));
    // `output` owns the context from here on; the raw pointer stays in use only within this
    // function.
    impl->output.reset(context);
    // The block's start travels in its movie header, so a file left behind by a writer that died still
    // tells when it began.
    if (parameters.startDate.isValid())
        av_dict_set(&context->metadata, "creation_time",
                    parameters.startDate.toUTC().toString(Qt::ISODateWithMs).toLatin1().constData(), 0);

    auto video = SegmentVideoEncoder::open(parameters.outputSize, parameters.useHEVC);
    if (auto *error = std::get_if<CaptureError>(&video))
        return *error;
    impl->video = std::move(std::get<std::unique_ptr<SegmentVideoEncoder>>(video));
    const QString videoFailure = QStringLiteral("No se pudo configurar el video del bloque.");
    impl->videoStream = avformat_new_stream(context, nullptr);
    if (!impl->videoStream
        || avcodec_parameters_from_context(impl->videoStream->codecpar, impl->video->context()) < 0)
        return CaptureError::writer(videoFailure);
    impl->videoStream->time_base = SegmentVideoEncoder::timeBase;
    impl->videoStream->avg_frame_rate = AVRational{SegmentVideoEncoder::framesPerSecond, 1};
    if (impl->video->isHevc())
        impl->videoStream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1'); // the tag QuickTime players expect

    if (parameters.audio) {
        impl->audio = SegmentAudioEncoder::open(*parameters.audio);
        if (impl->audio) {
            impl->audioStream = avformat_new_stream(context, nullptr);
            if (!impl->audioStream
                || avcodec_parameters_from_context(impl->audioStream->codecpar, impl->audio->context()) < 0) {
                impl->audio.reset();
                impl->audioStream = nullptr;
            } else {
                impl->audioStream->time_base = impl->audio->context()->time_base;
            }
        }
    }

    // Created after the encoders are open, so an encoder that fails to open leaves no file behind.
    int openError = 0;
    impl->blockFile = BlockFileOutput::create(parameters.filePath, &openError);
    if (!impl->blockFile)
        return CaptureError::writer(ffmpeg::errorText(openError));
    context->pb = impl->blockFile->context();
    // Tells the library that the I/O context is ours, so it does not close it.
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    // delay_moov writes the header with the first fragment and its edit lists trim the encoders' start-up
    // delay; flush_packets hands each finished fragment to the file at once, which is what a killed writer
    // keeps, and the sync after it is what a power cut keeps.
    ffmpeg::Options options;
    // Fragments are cut at key frames and after 2000000 µs. With a key frame every 60 frames at 30
    // per second both come to about 2 s, roughly what a killed writer can lose.
    options.set("movflags", "+frag_keyframe+delay_moov+default_base_moof")
        .set("frag_duration", "2000000")
        .set("flush_packets", "1");
    if (int error = avformat_write_header(context, options.get()); error < 0) {
        impl->output.reset();
        impl->blockFile.reset();
        QFile::remove(parameters.filePath);
        const QString text = ffmpeg::errorText(error);
        return CaptureError::writer(text.isEmpty() ? QStringLiteral("No se pudo empezar a escribir el bloque.") : text);
    }

    if (impl->audio)
        impl->audioFormat = impl->audio->format();
    // Copied now because complete() destroys the encoder on the other thread.
    impl->videoCodecName = impl->video->codecName();
    impl->lastVideoTime = parameters.startTime;
    // The lambda's copy of `impl` keeps the state alive until run() returns.
    impl->thread = std::thread([impl] { impl->run(); });
    return std::unique_ptr<SegmentWriter>(new SegmentWriter(std::move(impl)));
}

bool SegmentWriter::hardwareHevcAvailable()
{
    return SegmentVideoEncoder::hardwareHevcAvailable();
}

SegmentWriter::SegmentWriter(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// A block not yet finished is closed as usual, but with no handler its result goes unreported.
SegmentWriter::~SegmentWriter()
{
    if (!m_impl->finishRequested)
        finish(std::nullopt, {});
    // The writer thread holds its own reference and ends after the block is closed.
    m_impl->thread.detach();
}

PixelBufferPool &SegmentWriter::pixelBufferPool()
{
    return m_impl->pool;
}

// Returns false for a frame it does not take: wrong layout or size, before the block's start, not
// later than the previous frame, or no room in the queue. A refused frame changes nothing, so the
// next one is measured against the last accepted frame.
bool SegmentWriter::appendVideoFrame(const VideoFrame &frame, MediaTime time)
{
    Impl &d = *m_impl;
    if (!d.isWriting() || frame.isNull() || frame.format() != PixelFormat::i420
        || frame.size() != d.parameters.outputSize || time < d.parameters.startTime)
        return false;
    if (d.frameCount > 0 && time <= d.lastVideoTime)
        return false;
    // Ticks from the block's start: 0.1 s gives 1536. Two different times less than a tick (about
    // 65 µs) apart can round to the same value, hence the second check.
    const int64_t pts = (time - d.parameters.startTime).rescaled(SegmentVideoEncoder::timeBase);
    if (d.frameCount > 0 && pts <= d.lastVideoPts)
        return false;
    {
        std::lock_guard lock(d.mutex);
        if (d.queuedVideo >= poolCapacity)
            return false;
        ++d.queuedVideo;
        d.jobs.push_back(VideoJob{frame, pts});
    }
    d.wake.notify_one();
    d.lastVideoTime = time;
    d.lastVideoPts = pts;
    ++d.frameCount;
    return true;
}

bool SegmentWriter::appendAudio(const AudioSamples &samples)
{
    Impl &d = *m_impl;
    // Only whole sample frames are taken, as the writer thread divides the size by the bytes per
    // frame.
    if (!d.audioFormat || !d.isWriting() || samples.time < d.parameters.startTime || samples.data.isEmpty()
        || samples.data.size() % d.audioFormat->bytesPerFrame() != 0)
        return false;
    {
        std::lock_guard lock(d.mutex);
        if (d.queuedAudio >= audioQueueCapacity)
            return false;
        ++d.queuedAudio;
        d.jobs.push_back(AudioJob{samples});
    }
    d.wake.notify_one();
    return true;
}

// Decides the outcome and the block's end, then queues the final job; the handler runs later on
// the writer thread. Nothing can be appended afterwards.
void SegmentWriter::finish(std::optional<MediaTime> endTime, ResultHandler handler, Completion completion)
{
    Impl &d = *m_impl;
    // The thread ends after one finish job, so a repeated call is answered at once, on the
    // caller's thread, with an error.
    if (d.finishRequested) {
        if (handler)
            handler(CaptureError::writer(QStringLiteral("El bloque %1 no se pudo escribir.").arg(d.parameters.index)),
                    completion);
        return;
    }
    d.finishRequested = true;

    FinishJob job;
    job.handler = std::move(handler);
    job.completion = std::move(completion);
    if (d.failed) {
        job.outcome = FinishJob::Outcome::reportFailure;
    } else if (d.frameCount == 0) {
        // Only pictures count: a block that got sound but no frame is discarded too.
        job.outcome = FinishJob::Outcome::discardEmpty;
    } else {
        // With the last frame at 2 s and no end time, the block ends at 2 + 1/30 s.
        MediaTime end = endTime.value_or(d.lastVideoTime + oneFrame);
        if (end <= d.lastVideoTime)
            end = d.lastVideoTime + oneFrame;
        const MediaTime length = end - d.parameters.startTime;
        // At least one tick after the last frame, even if the end rounds to the same tick, so that
        // frame's duration stays positive. A 60 s block gives 921600.
        job.endPts = std::max<int64_t>(length.rescaled(SegmentVideoEncoder::timeBase), d.lastVideoPts + 1);
        if (d.audioFormat)
            job.endSample = length.rescaled(AVRational{1, d.audioFormat->sampleRate});
        job.duration = length.seconds();
        job.length = length;
    }
    d.enqueue(std::move(job));
}

bool SegmentWriter::isWriting() const
{
    return m_impl->isWriting();
}

// The lock is for queuedVideo. It tells about the queue only; whether the pool has a free picture
// is a separate question for the caller.
bool SegmentWriter::isReadyForMoreMediaData() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->isWriting() && m_impl->queuedVideo < poolCapacity;
}

bool SegmentWriter::hasAudioInput() const { return m_impl->audioFormat.has_value(); }
QString SegmentWriter::filePath() const { return m_impl->parameters.filePath; }
QUuid SegmentWriter::incidentID() const { return m_impl->parameters.incidentID; }
qint64 SegmentWriter::index() const { return m_impl->parameters.index; }
MediaTime SegmentWriter::startTime() const { return m_impl->parameters.startTime; }
QDateTime SegmentWriter::startDate() const { return m_impl->parameters.startDate; }
// This and frameCount() read plain fields of the appending thread and must be called there.
MediaTime SegmentWriter::lastVideoTime() const { return m_impl->lastVideoTime; }
int SegmentWriter::frameCount() const { return m_impl->frameCount; }
// Atomic, so it can be read while the writer thread is adding to the file.
qint64 SegmentWriter::finalByteCount() const
{
    return m_impl->finalBytes;
}

QString SegmentWriter::videoCodecName() const { return m_impl->videoCodecName; }

} // namespace quedra
