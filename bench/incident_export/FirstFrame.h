#pragma once

#include <QString>

#include <functional>

// Milliseconds from the moment a player is asked to open a movie to its first decoded frame, as the
// incident player does it: `prepare` runs first (finding or making the movie) and gives the path, then a
// QMediaPlayer on Qt's FFmpeg backend opens it and plays. -1 when no frame came within a minute.
double firstFrameMilliseconds(const std::function<QString()> &prepare);
