#include "app/WindowPlacement.h"

#include <algorithm>

namespace marvok {

QRect PlacedGeometry(QSize wanted, QSize minimum, QMargins frame, const QRect& available,
                     std::optional<QPoint> saved) {
  const QSize room(available.width() - frame.left() - frame.right(),
                   available.height() - frame.top() - frame.bottom());
  const QSize client = wanted.boundedTo(room).expandedTo(minimum);
  const QSize outer(client.width() + frame.left() + frame.right(), client.height() + frame.top() + frame.bottom());
  QPoint topLeft = saved.value_or(QPoint(available.x() + (available.width() - outer.width()) / 2,
                                         available.y() + (available.height() - outer.height()) / 2));
  // Right and bottom edges in first, then left and top: a window larger than the screen
  // keeps its title bar and its first controls in view.
  topLeft.setX(std::max(std::min(topLeft.x(), available.right() + 1 - outer.width()), available.left()));
  topLeft.setY(std::max(std::min(topLeft.y(), available.bottom() + 1 - outer.height()), available.top()));
  return QRect(topLeft + QPoint(frame.left(), frame.top()), client);
}

}  // namespace marvok
