#pragma once

// The look of an answer tile: its fill, the colour of its letter, and whether it takes the hover fill.

#include <QColor>
#include <QRectF>

#include <optional>

class QPainter;

namespace vesk {

enum class TileState { plain, picked, slot, ok, no };

namespace tile {

// The fill behind the tile; nothing for plain and slot.
std::optional<QColor> fill(TileState state);
QColor letterColor(TileState state);
// Whether an interactive tile in this state shows the hover fill.
bool hovers(TileState state);
// Paints the tile's rounded fill over `bounds`, the hover fill first when `hover`.
void paintFill(QPainter& painter, const QRectF& bounds, TileState state, bool hover);

} // namespace tile

} // namespace vesk
