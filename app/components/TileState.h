#pragma once

// The look of an answer tile: its fill, the colour of its letter, and whether it takes the hover fill.

#include <QColor>

#include <optional>

namespace vesk {

enum class TileState { plain, picked, slot, ok, no };

namespace tile {

// The fill behind the tile; nothing for plain and slot.
std::optional<QColor> fill(TileState state);
QColor letterColor(TileState state);
// Whether an interactive tile in this state shows the hover fill.
bool hovers(TileState state);

} // namespace tile

} // namespace vesk
