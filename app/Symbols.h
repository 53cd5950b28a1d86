#pragma once

// Our own icons, stored as SVG in the program's resources under the symbol names of the design
// ("books.vertical", "gearshape"…), drawn in one colour at any size.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace vesk::Symbols {

// The resource path of the symbol's SVG.
QString file(const QString& name);
// True when the resources hold the symbol.
bool has(const QString& name);
// The symbol tinted with `color` in a square of `side` device-independent pixels. Throws
// std::invalid_argument for a name that is not a symbol (a programming error).
QPixmap pixmap(const QString& name, const QColor& color, double side, double devicePixelRatio = 1);
QIcon icon(const QString& name, const QColor& color, double side);

} // namespace vesk::Symbols
