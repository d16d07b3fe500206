#pragma once

#include "capture/VideoFrame.h"

#include <QImage>
#include <QString>

#include <optional>
#include <vector>

// What a test wants to know about a written movie, read back with libavformat and libavcodec.
namespace quedra::test {

struct StreamFacts {
    QString codec;          // "h264", "hevc", "aac"
    QString profile;        // "High", "LC", ...
    QString pixelFormat;    // "yuv420p"
    int width = 0;
    int height = 0;
    double averageFrameRate = 0;
    double duration = 0;    // seconds, from the stream's own timing
    int sampleRate = 0;
};

struct MovieFacts {
    QString formatName;     // the demuxer, "mov,mp4,m4a,3gp,3g2,mj2"
    QString majorBrand;     // "qt  " for a QuickTime movie
    std::optional<StreamFacts> video;
    std::optional<StreamFacts> audio;
};

struct DecodedVideo {
    int frameCount = 0;
    int decodeErrors = 0;         // packets or frames the decoder rejected
    std::vector<int> keyFrames;   // indices, in presentation order
    VideoFrame keptFrame;         // I420 copy of the frame asked for, when it was reached
};

// Nothing when the file cannot be opened as a movie.
std::optional<MovieFacts> inspectMovie(const QString &path);
// Decodes every video frame; keeps a copy of frame `keepIndex` (the last frame when -1).
DecodedVideo decodeVideo(const QString &path, int keepIndex = -1);

// The luma and chroma samples at a pixel of an I420 frame.
struct Yuv {
    int y = 0;
    int u = 0;
    int v = 0;
};
Yuv sampleAt(const VideoFrame &frame, int x, int y);
QImage toImage(const VideoFrame &i420);

} // namespace quedra::test
