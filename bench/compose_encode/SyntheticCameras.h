#pragma once

#include "capture/VideoFrame.h"

#include <QString>

#include <vector>

// Camera pictures for the benchmark: a second of moving, textured scenes per camera, NV12 like a camera's
// output, also written as raw files so that the ffmpeg command line reads the very same pictures.
struct SyntheticCameras {
    std::vector<quedra::VideoFrame> back;  // 1920 x 1080
    std::vector<quedra::VideoFrame> front; // 1280 x 720

    static SyntheticCameras make(int framesPerCamera);
    // Writes back.nv12 and front.nv12 (frames one after another, no row padding) into `directory`.
    bool writeRaw(const QString &directory) const;
};
