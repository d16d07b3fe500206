#pragma once

#include "capture/AudioSamples.h"
#include "capture/CaptureError.h"
#include "capture/CaptureTypes.h"
#include "capture/MediaTime.h"
#include "capture/PixelBufferPool.h"
#include "capture/VideoFrame.h"

#include <QDateTime>
#include <QSize>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace quedra {

// Writes one block of an incident: composed frames and the microphone's sound into one QuickTime movie
// in 2-second fragments, so that a writer killed mid-block leaves every finished fragment playable.
// Encoding and writing run on the writer's own thread behind a bounded queue; the calling thread never
// waits for the encoder. One writer per block, never reused.
//
//   writing --finish--> finishing --(thread done)--> result handed to the handler
//      \--encoder or disk error--> failed --finish--> error handed to the handler
class SegmentWriter {
public:
    struct Parameters {
        QString filePath;
        QUuid incidentID;
        qint64 index = 0;
        MediaTime startTime;                // presentation time of the first frame; the file starts here
        QDateTime startDate;                // wall-clock date the block was opened, also stamped into the movie
        bool useHEVC = false;               // honoured only when a hardware HEVC encoder works
        QSize outputSize{1080, 1920};
        std::optional<AudioFormat> audio;   // nothing: no sound track
        // Called on the writer's thread each time the file grew: every byte before `finalBytes` is on
        // disk and is never written again, so it may be read (and sent) while the block is still open.
        // `covered` is how much of the block, from its start, those bytes hold.
        std::function<void(qint64 finalBytes, MediaTime covered)> bytesBecameFinal;
    };

    using Completion = std::function<void()>;
    using Result = CaptureResult<FinishedSegment>;
    // Called once on the writer's thread with the block or the error, and the completion given to finish.
    using ResultHandler = std::function<void(const Result &result, const Completion &completion)>;

    static constexpr int poolCapacity = 8;

    // Opens the file and the encoders. Fails with the file system's or FFmpeg's error text, or
    // "No se pudo configurar el video del bloque." when no video encoder opens.
    static CaptureResult<std::unique_ptr<SegmentWriter>> create(const Parameters &parameters);

    // Whether useHEVC can be honoured on this machine (a hardware encoder opened and encoded a frame).
    static bool hardwareHevcAvailable();

    // Never blocks: a writer dropped without finish is finished without an end time and no handler.
    ~SegmentWriter();
    SegmentWriter(const SegmentWriter &) = delete;
    SegmentWriter &operator=(const SegmentWriter &) = delete;

    // Frames to render into and append: I420 of the output size.
    PixelBufferPool &pixelBufferPool();

    // Queues a frame (I420 of the output size) stamped `time`. Refused while not writing, while the queue is
    // full, or unless `time` is later than the last appended frame's.
    bool appendVideoFrame(const VideoFrame &frame, MediaTime time);

    // Queues sound in the format given at creation. Refused without a sound track, while not writing, when
    // the buffer starts before the block's start time, or while the queue is full.
    bool appendAudio(const AudioSamples &samples);

    // Closes the block. The end is `endTime`, or one frame (1/30 s) after the last frame when none is given
    // or it is not later than that frame. A block without frames is removed and reported as emptySegment.
    void finish(std::optional<MediaTime> endTime, ResultHandler handler, Completion completion = {});

    bool isWriting() const;
    bool isReadyForMoreMediaData() const;
    bool hasAudioInput() const;

    QString filePath() const;
    QUuid incidentID() const;
    qint64 index() const;
    MediaTime startTime() const;
    QDateTime startDate() const;
    MediaTime lastVideoTime() const;
    int frameCount() const;
    QString videoCodecName() const;
    // The file's bytes that are written for good, as last reported to bytesBecameFinal.
    qint64 finalByteCount() const;

private:
    struct Impl;
    explicit SegmentWriter(std::shared_ptr<Impl> impl);

    std::shared_ptr<Impl> m_impl;
};

} // namespace quedra
