#pragma once

#include "capture/CameraBackend.h"

#include <QPointer>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <array>
#include <atomic>
#include <mutex>

namespace quedra {

// Hands camera pictures to the screen's preview sinks while previews are enabled: turned to portrait like the
// recording, the front camera mirrored like a mirror. Sinks are set from the main thread, pictures come from
// the cameras' threads.
class PreviewForwarder {
public:
    void setSink(CameraPosition position, QVideoSink *sink);
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isEnabled() const { return m_enabled; }

    void forward(CameraPosition position, const VideoFrame &frame, MediaTime time);

    // The picture as the preview shows it; an invalid frame when it cannot be copied.
    static QVideoFrame previewFrame(CameraPosition position, const VideoFrame &frame, MediaTime time);

private:
    std::mutex m_mutex;
    std::array<QPointer<QVideoSink>, 2> m_sinks;
    std::atomic<bool> m_enabled{true};
};

} // namespace quedra
