#include "Symbols.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <stdexcept>

// The resources live in a static library, so they are registered by hand.
static void registerSymbols() {
    Q_INIT_RESOURCE(symbols);
}

namespace vesk::Symbols {

QString file(const QString& name) {
    static const bool registered = (registerSymbols(), true);
    (void)registered;
    return QStringLiteral(":/symbols/") + name + QStringLiteral(".svg");
}

bool has(const QString& name) {
    return QFile::exists(file(name));
}

QPixmap pixmap(const QString& name, const QColor& color, double side, double devicePixelRatio) {
    QSvgRenderer renderer(file(name));
    if (!renderer.isValid())
        throw std::invalid_argument("no symbol named " + name.toStdString());
    const int pixels = std::max(1, static_cast<int>(std::ceil(side * devicePixelRatio)));
    QPixmap image(pixels, pixels);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
    }
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

QIcon icon(const QString& name, const QColor& color, double side) {
    QIcon made;
    for (double ratio : {1.0, 2.0})
        made.addPixmap(pixmap(name, color, side, ratio));
    return made;
}

} // namespace vesk::Symbols
