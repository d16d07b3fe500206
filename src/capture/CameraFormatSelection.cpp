/*
 * Ranks camera formats for a session with two cameras. Both searches skip formats that fail
 * isCandidate and return an index into the caller's list, valid only while that list is unchanged.
 * closestFormat minimises score, while nextSmallerFormat steps down by pixel count alone.
 */
#include "capture/CameraFormatSelection.h"

#include <cstdlib>

namespace quedra::CameraFormatSelection {
namespace {

// Shape outweighs size: for a 1920 x 1080 target, bi-planar 1280 x 720 scores 1,152,000 but
// bi-planar 1440 x 1080 scores 50,518,400.
constexpr qint64 aspectPenalty = 50'000'000;
constexpr qint64 pixelFormatPenalty = 1'000'000;

bool isCandidate(const CameraFormat &format)
{
    return format.supportsMultiCamera && format.supportsFrameRate(frameRate);
}

} // namespace

qint64 score(const CameraFormat &format, QSize target)
{
    const qint64 w = format.size.width();
    const qint64 h = format.size.height();
    qint64 value = std::llabs(w * h - qint64(target.width()) * target.height());
    // Cross-multiplying tests 16:9 exactly in integers: 640 x 480 gives 5760 against 7680.
    if (w * 9 != h * 16)
        value += aspectPenalty;
    if (!format.biPlanar420)
        value += pixelFormatPenalty;
    return value;
}

std::optional<qsizetype> closestFormat(const QList<CameraFormat> &formats, QSize target)
{
    std::optional<qsizetype> best;
    qint64 bestScore = 0;
    for (qsizetype i = 0; i < formats.size(); ++i) {
        if (!isCandidate(formats[i]))
            continue;
        const qint64 candidateScore = score(formats[i], target);
        if (!best || candidateScore < bestScore) {
            best = i;
            bestScore = candidateScore;
        }
    }
    return best;
}

std::optional<qsizetype> nextSmallerFormat(const QList<CameraFormat> &formats, const CameraFormat &active)
{
    std::optional<qsizetype> best;
    for (qsizetype i = 0; i < formats.size(); ++i) {
        const CameraFormat &format = formats[i];
        // Strictly fewer pixels, so repeated steps down must end.
        if (!isCandidate(format) || format.pixelCount() >= active.pixelCount())
            continue;
        if (!best || format.pixelCount() > formats[*best].pixelCount())
            best = i;
    }
    return best;
}

} // namespace quedra::CameraFormatSelection
