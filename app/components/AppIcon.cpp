#include "components/AppIcon.h"

#include "Symbols.h"

#include <QFile>
#include <QPainter>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTextStream>

namespace vesk {

namespace {

// The Icon= value of a desktop entry's [Desktop Entry] group.
std::optional<QString> iconName(const QString& file) {
    QFile entry(file);
    if (!entry.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    QTextStream in(&entry);
    bool inGroup = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('[')))
            inGroup = line == QLatin1String("[Desktop Entry]");
        else if (inGroup && line.startsWith(QLatin1String("Icon="))) {
            const QString name = line.mid(5).trimmed();
            return name.isEmpty() ? std::nullopt : std::optional(name);
        }
    }
    return std::nullopt;
}

} // namespace

AppIcon::AppIcon(std::optional<QString> app, int side, QWidget* parent)
    : QWidget(parent), icon_(app && !app->isEmpty() ? forApp(*app) : QIcon()), side_(side) {
    setFixedSize(side, side);
}

QIcon AppIcon::forApp(const QString& app) {
    QString id = app;
    if (!id.endsWith(QLatin1String(".desktop")))
        id += QLatin1String(".desktop");
    if (id.contains(QLatin1Char('/')))
        return {};
    const QString file = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id);
    if (file.isEmpty())
        return {};
    const auto name = iconName(file);
    if (!name)
        return {};
    if (name->startsWith(QLatin1Char('/')))
        return QFile::exists(*name) ? QIcon(*name) : QIcon();
    return QIcon::fromTheme(*name);
}

void AppIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (icon_.isNull())
        QSvgRenderer(Symbols::file(QStringLiteral("Mark"))).render(&painter, QRectF(rect()));
    else
        icon_.paint(&painter, rect());
}

} // namespace vesk
