/*
 * Maps between raw numbers, display names and touch points on one side and screen corners on the
 * other, without keeping any state.
 */
#include "core/ScreenCorner.h"

#include <algorithm>

namespace quedra::ScreenCorners {

std::optional<ScreenCorner> fromRawValue(int rawValue)
{
    // The cast below relies on the enumerators running from 0 without gaps, one for each entry of
    // kUnlockOrder.
    if (rawValue < 0 || rawValue >= int(kUnlockOrder.size()))
        return std::nullopt;
    return ScreenCorner(rawValue);
}

QString label(ScreenCorner corner)
{
    switch (corner) {
    case ScreenCorner::bottomLeft: return QStringLiteral("Abajo a la izquierda");
    case ScreenCorner::topLeft: return QStringLiteral("Arriba a la izquierda");
    case ScreenCorner::topRight: return QStringLiteral("Arriba a la derecha");
    case ScreenCorner::bottomRight: return QStringLiteral("Abajo a la derecha");
    }
    return {};
}

std::optional<ScreenCorner> cornerAt(double x, double y, double width, double height)
{
    // Large enough for a thumb on a small phone, never smaller than a fingertip.
    const double margin = std::max(0.3 * std::min(width, height), 64.0);
    const bool left = x <= margin;
    const bool right = x >= width - margin;
    const bool top = y <= margin;
    const bool bottom = y >= height - margin;
    // On a view 120 wide and 300 high the margin is 64, so x = 60 is in both the left band (up to
    // 64) and the right one (from 56) and names no corner.
    if ((left && right) || (top && bottom))
        return std::nullopt;
    if (left && top)
        return ScreenCorner::topLeft;
    if (left && bottom)
        return ScreenCorner::bottomLeft;
    if (right && top)
        return ScreenCorner::topRight;
    if (right && bottom)
        return ScreenCorner::bottomRight;
    return std::nullopt;
}

} // namespace quedra::ScreenCorners
