#pragma once

#include "storage/BlockJoiner.h"

#include <QString>

#include <atomic>
#include <optional>
#include <vector>

namespace quedra {

// Joins blocks written as movie fragments (one header, then moof + mdat pairs whose sample offsets count
// from their moof) at the speed of a file copy: the first block's header is written once, and every
// fragment's media data is copied byte for byte inside the kernel where the file systems allow it. Only
// each moof is rewritten: its sequence number, its decode times moved by the video already placed, and
// the sound runs cut to the block's video range. A fragment cut short ends its block there. The outcome
// is the one BlockJoiner gives for the same blocks. Blocking: run it on a worker thread.
class FragmentJoiner {
public:
    // Nothing when the blocks are not laid out in a way this copy follows (another kind of file, tracks
    // that differ between blocks, boxes it does not know inside a fragment); nothing was then left at
    // `target`, and the packet copy has to be used. `blocks` are the ones libavformat opened with video.
    static std::optional<CompositionResult<JoinedMovie>> join(const std::vector<QString> &blocks, const QString &target,
                                                              const BlockJoiner::Progress &progress,
                                                              const std::atomic_bool *cancelled);
};

// The hidden name a movie is written under beside `target` before it is renamed over it.
QString partialPathFor(const QString &target);

} // namespace quedra
