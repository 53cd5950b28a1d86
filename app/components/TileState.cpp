#include "components/TileState.h"

#include "Theme.h"

#include <QPainter>
#include <QPainterPath>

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

void paintFill(QPainter& painter, const QRectF& bounds, TileState state, bool hover) {
    const auto shown = fill(state);
    if (!shown && !hover)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QPainterPath shape;
    shape.addRoundedRect(bounds, 5, 5);
    if (hover)
        painter.fillPath(shape, Theme::hover());
    if (shown)
        painter.fillPath(shape, *shown);
    painter.restore();
}

} // namespace vesk::tile
