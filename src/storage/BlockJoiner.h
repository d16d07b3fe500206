#pragma once

#include "storage/CompositionError.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace quedra {

// What went into a joined movie.
struct JoinedMovie {
    QString path;
    double duration = 0;   // seconds of video, the sum of the blocks that were used
    int blocksUsed = 0;
    bool hasAudio = false;
};

// Joins block movies back to back into one QuickTime movie, nothing decoded or encoded. Every block's
// streams are moved by the video already placed before it; its sound is kept only where its own video
// runs, at its own offset from that video. A block that cannot be opened, has no video, or whose video a
// copy cannot follow (another codec, size or parameter set than the first block's) is left out; one that
// breaks off while being read keeps what was read before. The first block's display matrix and creation
// time go into the movie. Blocks as our writer makes them (movie fragments with the same tracks) are
// copied fragment by fragment at the speed of a file copy, keeping each one's whole fragments
// (FragmentJoiner); any other block makes the join copy packets (libavformat remux). Blocking: run it on
// a worker thread.
class BlockJoiner {
public:
    // From 0 to 1 as the blocks' bytes are read; called on the joining thread.
    using Progress = std::function<void(double fraction)>;

    // Writes `target` (replacing it); on failure nothing is left there. Fails with noChunks when no block
    // contributes video, with exportFailed and FFmpeg's text when the movie cannot be written, and with
    // exportFailed without text when `cancelled` was set.
    static CompositionResult<JoinedMovie> join(const QStringList &blocks, const QString &target,
                                               const Progress &progress = {},
                                               const std::atomic_bool *cancelled = nullptr);
};

} // namespace quedra
