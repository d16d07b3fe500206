#pragma once

#include "SyntheticFrames.h"

#include "capture/SegmentWriter.h"

#include <chrono>
#include <optional>
#include <vector>

// Feeding a SegmentWriter the way the recording pipeline does, and waiting for its result.
namespace quedra::test {

constexpr int toneSampleRate = 48000;

inline AudioFormat toneFormat()
{
    return AudioFormat{toneSampleRate, 1, AudioSampleFormat::int16};
}

// Appends `count` frames (copies of `pictures`, in turn, into the writer's pool frames) at 30 per second
// from `first` on; with `withAudio` each frame is followed by its 1/30 s of tone. Returns the frames the
// writer took.
int appendFrames(SegmentWriter &writer, const std::vector<VideoFrame> &pictures, int first, int count,
                 bool withAudio);

// Finishes the writer and waits (up to a minute) for its result; nothing when it never came.
std::optional<SegmentWriter::Result> finishAndWait(SegmentWriter &writer, std::optional<MediaTime> endTime);

// A closed block of `frames` grey frames without sound at `path`, stamped `startDate`; nothing when the
// writer failed.
std::optional<FinishedSegment> writeBlockFile(const QString &path, int frames, const QDateTime &startDate);

} // namespace quedra::test
