#pragma once
#include <optional>

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace marvok {

// Where a window goes on a screen: its client size is `wanted` where that fits in
// `available` with its frame, else as large as fits, never below `minimum`; its frame's
// top-left is `saved` where given, else centred, and then moved so that the whole frame
// lies inside `available` (its top-left corner first where even the minimum is larger).
// Returns the client area's geometry.
QRect PlacedGeometry(QSize wanted, QSize minimum, QMargins frame, const QRect& available,
                     std::optional<QPoint> saved);

}  // namespace marvok
