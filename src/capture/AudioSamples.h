#pragma once

#include "capture/MediaTime.h"

#include <QByteArray>

namespace quedra {

enum class AudioSampleFormat { int16, float32 };

// The microphone's sound as the writer receives it: interleaved samples.
struct AudioFormat {
    int sampleRate = 48000;
    int channelCount = 1;
    AudioSampleFormat sampleFormat = AudioSampleFormat::int16;

    int bytesPerFrame() const { return channelCount * (sampleFormat == AudioSampleFormat::int16 ? 2 : 4); }
    friend bool operator==(const AudioFormat &, const AudioFormat &) = default;
};

// One buffer of sound: `data` holds whole interleaved sample frames of the writer's AudioFormat,
// the first of them presented at `time`.
struct AudioSamples {
    MediaTime time;
    QByteArray data;
};

} // namespace quedra
