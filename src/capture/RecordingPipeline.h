#pragma once

#include "capture/AudioSamples.h"
#include "capture/CaptureTypes.h"
#include "capture/FrameCompositor.h"
#include "capture/MainThreadPort.h"
#include "capture/MediaTime.h"
#include "capture/SegmentWriter.h"
#include "capture/TimestampCache.h"
#include "capture/VideoFrame.h"

#include <QHash>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace quedra {

// Counts of one recording, from beginRecording to stopRecording.
struct RecordingStatistics {
    qint64 framesWritten = 0;           // composed frames the writers took
    qint64 framesDroppedLate = 0;       // camera frames that arrived while the previous one was still waiting
    qint64 framesDroppedByPipeline = 0; // no block open (retry wait), no free buffer, or the writer was full
    qint64 audioBuffersDropped = 0;     // sound the writer could not take
};

// The recording half of the capture engine: composes every back-camera frame with the latest front frame and
// the overlay, and writes it with the microphone's sound into one-minute blocks.
// Every member function runs on the capture data queue; results and completions go to the main thread in the
// order the blocks were closed, even when a later block's writer finishes first.
//
//   not recording --begin--> between blocks --frame--> block open --60 s / finish--> between blocks
//                                 |    ^                                   |
//                   creation fails|    |frame at or after retryAfter       |stop
//                                 v    |                                   v
//                              retry wait                           not recording
class RecordingPipeline {
public:
    using Completion = std::function<void()>;

    // Called on the main thread.
    struct Reports {
        std::function<void(const FinishedSegment &segment)> segmentFinished;
        std::function<void(const QString &text)> recordingError;
        // A block whose writer failed before it closed; its text is not also sent to recordingError.
        std::function<void(const FailedSegment &segment)> segmentFailed;
        // A block opened, and more of it became final; the last growth comes before the block's result.
        std::function<void(const BlockProgress &block)> blockOpened;
        std::function<void(const BlockProgress &block)> blockGrew;
    };

    static constexpr QSize outputSize{1080, 1920};
    static constexpr MediaTime segmentLength{60, 1};
    static constexpr MediaTime retryDelay{1200, 600};

    RecordingPipeline(std::shared_ptr<MainThreadPort> mainThread, Reports reports,
                      OverlayConfigurationBox &overlay);
    ~RecordingPipeline();

    // The microphone's format, or nothing when the session has no microphone (blocks without sound).
    void setAudioFormat(const std::optional<AudioFormat> &format);

    void beginRecording(const RecordingTarget &target);
    void stopRecording(Completion completion);
    void finishCurrentSegment(Completion completion);
    // Closes the open block, if any; the completion runs on the main thread after its result.
    void closeWriter(Completion completion);

    void handleVideoFrame(const VideoFrame &back, MediaTime time);
    void handleFrontFrame(const VideoFrame &front);
    void handleAudioSamples(const AudioSamples &samples);

    bool isRecording() const { return m_isRecording; }
    // Whether a recording runs and a frame handed now would not be dropped for want of room.
    bool readyForMoreMediaData() const;
    const RecordingStatistics &statistics() const { return m_statistics; }

private:
    class OrderedDelivery;

    bool openNextSegment(MediaTime time);
    // Runs `work` on the main thread after everything posted before it, block results included.
    std::function<void(std::function<void()>)> reserveDelivery();
    void finishWriter(std::unique_ptr<SegmentWriter> writer, std::optional<MediaTime> endTime, Completion completion);
    void postCompletion(Completion completion);

    std::shared_ptr<MainThreadPort> m_mainThread;
    std::shared_ptr<OrderedDelivery> m_delivery;
    quint64 m_nextDelivery = 0;
    Reports m_reports;
    OverlayConfigurationBox &m_overlay;

    bool m_isRecording = false;
    std::optional<RecordingTarget> m_target;
    std::unique_ptr<SegmentWriter> m_writer;
    std::optional<FrameCompositor> m_compositor;
    std::optional<VideoFrame> m_latestFrontBuffer;
    std::optional<MediaTime> m_retryAfter;
    std::optional<bool> m_useHEVC;
    QHash<QUuid, qint64> m_reservedNextIndex;
    TimestampCache m_timestampCache;
    std::optional<AudioFormat> m_audioFormat;
    RecordingStatistics m_statistics;
};

} // namespace quedra
