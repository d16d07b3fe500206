#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Block movies written by the real segment writer, small enough to make many of in a test, and the
// packet timeline of a movie read back with libavformat.
namespace quedra::test {

struct BlockRecipe {
    int frames = 60;                 // at 30 per second
    bool withSound = true;
    int soundDelayMs = 0;            // the microphone's first sample comes this long after the first frame
    QSize size{160, 288};
};

// Empty on success, else what went wrong.
QString writeBlockMovie(const QString &path, const BlockRecipe &recipe);

struct PacketTime {
    double pts = 0;       // seconds
    double duration = 0;  // seconds
};

struct MovieTimeline {
    int videoStreams = 0;
    int audioStreams = 0;
    double formatDuration = 0;     // seconds, as the container states it
    double audioStartTime = 0;     // seconds, the audio stream's start
    std::vector<PacketTime> video; // in presentation order
    std::vector<PacketTime> audio; // in presentation order
};

// Nothing when the file is not a movie.
std::optional<MovieTimeline> readTimeline(const QString &path);

// The same movie with its packets copied into an ordinary (not fragmented) QuickTime file, as other
// programs write them; empty on success, else what went wrong.
QString writePlainCopy(const QString &source, const QString &target);

struct TopLevelBox {
    QString type;
    qint64 offset = 0;
    qint64 size = 0;
};

// The file's top-level boxes in order, up to the first that does not fit.
std::vector<TopLevelBox> topLevelBoxes(const QString &path);

} // namespace quedra::test
