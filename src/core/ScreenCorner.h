#pragma once

#include <QString>

#include <array>
#include <optional>

namespace quedra {

// The four corners of the lock screen; the order of `kUnlockOrder` is the order the gesture asks for.
enum class ScreenCorner { bottomLeft = 0, topLeft = 1, topRight = 2, bottomRight = 3 };

inline constexpr std::array<ScreenCorner, 4> kUnlockOrder{ScreenCorner::bottomLeft, ScreenCorner::topLeft,
                                                          ScreenCorner::topRight, ScreenCorner::bottomRight};

namespace ScreenCorners {

// Nothing for a raw value outside 0…3.
std::optional<ScreenCorner> fromRawValue(int rawValue);
// The corner's name in the gesture help.
QString label(ScreenCorner corner);
// The corner whose square of side max(0.3 × the shorter side, 64) holds the point (bounds inclusive),
// in view points with the origin at the top left; nothing for a point in no corner, or in the
// overlap of two opposite bands on a view too small to keep them apart.
std::optional<ScreenCorner> cornerAt(double x, double y, double width, double height);

} // namespace ScreenCorners
} // namespace quedra
