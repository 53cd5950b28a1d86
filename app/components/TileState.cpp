#include "components/TileState.h"

#include "Theme.h"

namespace vesk::tile {

std::optional<QColor> fill(TileState state) {
    switch (state) {
    case TileState::picked:
        return Theme::accentSoft();
    case TileState::ok:
        return Theme::goodSoft();
    case TileState::no:
        return Theme::badSoft();
    case TileState::plain:
    case TileState::slot:
        break;
    }
    return std::nullopt;
}

QColor letterColor(TileState state) {
    switch (state) {
    case TileState::ok:
        return Theme::good();
    case TileState::no:
        return Theme::bad();
    default:
        return Theme::inkMuted();
    }
}

bool hovers(TileState state) {
    return state == TileState::plain || state == TileState::slot;
}

} // namespace vesk::tile
