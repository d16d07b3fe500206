#pragma once

#include "capture/CameraBackend.h"

#include <QList>
#include <QSize>

#include <optional>

namespace quedra {

// How the engine picks camera formats for a session that runs two cameras at once.
namespace CameraFormatSelection {

constexpr double frameRate = 30;
constexpr double maximumHardwareCost = 1.0;
constexpr int maximumCostRounds = 8;

// Penalty of a format for `target`: the difference in pixel count, plus 50,000,000 unless it is 16:9 and
// 1,000,000 unless it is bi-planar 4:2:0.
qint64 score(const CameraFormat &format, QSize target);

// The multi-camera format closest to `target` among those that can stream at 30 frames per second;
// the earlier one in the list on equal scores. Nothing when none qualifies.
std::optional<qsizetype> closestFormat(const QList<CameraFormat> &formats, QSize target);

// The largest multi-camera format at 30 frames per second with fewer pixels than `active`; the earlier
// one on a tie. Nothing when there is none.
std::optional<qsizetype> nextSmallerFormat(const QList<CameraFormat> &formats, const CameraFormat &active);

} // namespace CameraFormatSelection
} // namespace quedra
