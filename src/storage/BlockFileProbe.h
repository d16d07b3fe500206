#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace quedra {

// What a block file left on disk still holds, read with libavformat: a writer that died or failed
// mid-block leaves its finished fragments playable and the fragment it was filling cut short.
struct BlockFileFacts {
    int completeFragments = 0;
    double duration = 0;                 // seconds of video in the complete fragments
    std::optional<QDateTime> startedAt;  // the start the writer stamped into the movie, in UTC
    qint64 byteCount = 0;
};

class BlockFileProbe {
public:
    // Nothing when the file is not a movie with a video track.
    static std::optional<BlockFileFacts> probe(const QString &path);
};

} // namespace quedra
