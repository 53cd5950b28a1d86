#include "Theme.h"

#include "Symbols.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyleFactory>

#include <cmath>

namespace vesk::Theme {

namespace {

QColor rgb(unsigned value, double opacity = 1) {
    QColor color = QColor::fromRgb(value >> 16 & 0xFF, value >> 8 & 0xFF, value & 0xFF);
    color.setAlphaF(opacity);
    return color;
}

const Tint& defaultTint() {
    static const Tint tint = Tint::hex(0x5F6B7A, 0xEDEFF2);
    return tint;
}

double dotsPerInch() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInchY() : 96.0;
}

} // namespace

QColor paper() {
    return rgb(0xFFFDF8);
}
QColor canvas() {
    return rgb(0xF7F6F3);
}
QColor surface() {
    return rgb(0xF7F6F3);
}
QColor sand() {
    return rgb(0xEFEBE2);
}
QColor card() {
    return rgb(0xFFFFFF);
}
QColor fill() {
    return rgb(0xF1EEE7);
}
QColor hover() {
    return rgb(0xF1EEE7, 0.7);
}
QColor line() {
    return rgb(0xE6E1D7);
}
QColor lineStrong() {
    return rgb(0xD3CBBB);
}
QColor ink() {
    return rgb(0x1D1B17);
}
QColor inkSecondary() {
    return rgb(0x5B554C);
}
QColor inkMuted() {
    return rgb(0x948D80);
}
QColor accent() {
    return rgb(0x2F5BD3);
}
QColor accentSoft() {
    return rgb(0xEAF0FD);
}
QColor good() {
    return rgb(0x2E8A57);
}
QColor goodSoft() {
    return rgb(0xE7F4EC);
}
QColor bad() {
    return rgb(0xC8492F);
}
QColor badSoft() {
    return rgb(0xFBECE8);
}
QColor warn() {
    return rgb(0x8A5A00);
}
QColor warnSoft() {
    return rgb(0xFDF4DE);
}
QColor highlight() {
    return rgb(0xFFE27A);
}
QColor highlightSoft() {
    return rgb(0xFFF1BC);
}
QColor highlightStrong() {
    return rgb(0xE0B93A);
}
QColor shadow() {
    return rgb(0x000000, 0.06);
}
QColor shadowSoft() {
    return rgb(0x000000, 0.04);
}

QColor nsInk() {
    return rgb(0x1D1B17);
}
QColor nsInkSecondary() {
    return rgb(0x5B554C);
}
QColor nsInkMuted() {
    return rgb(0x948D80);
}
QColor nsBad() {
    return rgb(0xC8492F);
}
QColor nsAccentWash() {
    return rgb(0xCDDAFD);
}
QColor nsHighlight() {
    return rgb(0xFFE27A);
}
QColor nsHighlightSoft() {
    return rgb(0xFFF6D6);
}
QColor nsGoodWash() {
    return rgb(0x2E8A57, 0.08);
}

const std::array<ChunkPair, 6>& chunkPairs() {
    static const std::array<ChunkPair, 6> pairs{{{rgb(0xEEF3FF), rgb(0xD3DEFB)},
                                                 {rgb(0xFFF2E5), rgb(0xF2D5B4)},
                                                 {rgb(0xEAF6EF), rgb(0xC4E2CE)},
                                                 {rgb(0xF4EEFF), rgb(0xDACCF4)},
                                                 {rgb(0xFFF7DA), rgb(0xEDE0A2)},
                                                 {rgb(0xFDEEF3), rgb(0xF1CDD8)}}};
    return pairs;
}

const std::array<QColor, 3>& keyColors() {
    static const std::array<QColor, 3> colors{rgb(0xC8492F), rgb(0x1F7A8C), rgb(0x8A4FBF)};
    return colors;
}

Tint Tint::hex(unsigned ink, unsigned soft) {
    return {rgb(ink), rgb(soft)};
}

Tint kindTint(const QString& kind) {
    static const std::vector<std::pair<QString, Tint>> tints{
        {QStringLiteral("word"), Tint::hex(0x2F5BD3, 0xEAF0FD)},
        {QStringLiteral("phrase"), Tint::hex(0x1F7A8C, 0xE3F1F3)},
        {QStringLiteral("pattern"), Tint::hex(0x7650B8, 0xF0EBFA)},
        {QStringLiteral("concept"), Tint::hex(0xB5562A, 0xFCEDE4)},
        {QStringLiteral("rule"), Tint::hex(0x946200, 0xFBF1DA)},
        {QStringLiteral("exception"), Tint::hex(0xB8434F, 0xFBEAEC)},
        {QStringLiteral("tip"), Tint::hex(0x2E8A57, 0xE7F4EC)}};
    for (const auto& [name, tint] : tints)
        if (name == kind)
            return tint;
    return defaultTint();
}

Tint levelTint(const QString& level) {
    static const std::vector<std::pair<QString, Tint>> tints{
        {QStringLiteral("A1"), Tint::hex(0x3F8F5A, 0xE8F4EC)},
        {QStringLiteral("A2"), Tint::hex(0x2C8577, 0xE4F3F0)},
        {QStringLiteral("B1"), Tint::hex(0x2A7493, 0xE3EFF5)},
        {QStringLiteral("B2"), Tint::hex(0x3D62C4, 0xE9EEFB)},
        {QStringLiteral("C1"), Tint::hex(0x6450B8, 0xEFEBFA)},
        {QStringLiteral("C2"), Tint::hex(0x8A4A9E, 0xF5EAF7)}};
    const QString upper = level.toUpper();
    for (const auto& [name, tint] : tints)
        if (name == upper)
            return tint;
    return defaultTint();
}

QFont font(double pixels, QFont::Weight weight) {
    QFont made = QGuiApplication::font();
    made.setPointSizeF(pixels * 72.0 / dotsPerInch());
    made.setWeight(weight);
    return made;
}

QFont readingFont(double pixels) {
    static const QString family = [] {
        const QStringList installed = QFontDatabase::families();
        for (const char* name :
             {"Iowan Old Style", "Charter", "Palatino", "Georgia", "Noto Serif", "DejaVu Serif"})
            if (installed.contains(QLatin1String(name), Qt::CaseInsensitive))
                return QString::fromLatin1(name);
        return QString();
    }();
    QFont made = font(pixels);
    if (!family.isEmpty())
        made.setFamilies({family});
    return made;
}

void apply(QApplication& application) {
    application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette;
    palette.setColor(QPalette::Window, canvas());
    palette.setColor(QPalette::WindowText, ink());
    palette.setColor(QPalette::Base, card());
    palette.setColor(QPalette::AlternateBase, fill());
    palette.setColor(QPalette::Text, ink());
    palette.setColor(QPalette::Button, card());
    palette.setColor(QPalette::ButtonText, ink());
    palette.setColor(QPalette::ToolTipBase, card());
    palette.setColor(QPalette::ToolTipText, ink());
    palette.setColor(QPalette::PlaceholderText, inkMuted());
    palette.setColor(QPalette::Highlight, accent());
    palette.setColor(QPalette::HighlightedText, card());
    palette.setColor(QPalette::Link, accent());
    palette.setColor(QPalette::Mid, line());
    palette.setColor(QPalette::Disabled, QPalette::Text, inkMuted());
    palette.setColor(QPalette::Disabled, QPalette::WindowText, inkMuted());
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, inkMuted());
    application.setPalette(palette);
}

void paintPanel(QPainter& painter, const QRectF& rect, double radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(line(), 1));
    painter.setBrush(card());
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.restore();
}

void Panel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintPanel(painter, rect());
}

QString progressHelp(double progress, int known, int cards) {
    const long percent = progress <= 0 ? 0 : std::lround(std::min(progress, 1.0) * 100);
    return QStringLiteral("%1 of %2 %3 known \u00B7 %4%")
        .arg(known)
        .arg(cards)
        .arg(cards == 1 ? QStringLiteral("card") : QStringLiteral("cards"))
        .arg(percent);
}

ProgressRing::ProgressRing(double progress, int known, int cards, int size, QWidget* parent)
    : QWidget(parent), progress_(progress), size_(size) {
    setFixedSize(size, size);
    setToolTip(progressHelp(progress, known, cards));
    setAccessibleName(QStringLiteral("Learning progress"));
}

double ProgressRing::shown() const {
    return std::clamp(progress_, 0.0, 1.0);
}

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double width = 0.19 * size_;
    // Centred in whatever frame the ring is given.
    QRectF circle(0, 0, size_, size_);
    circle.moveCenter(QRectF(rect()).center());
    circle.adjust(width / 2, width / 2, -width / 2, -width / 2);
    painter.setPen(QPen(lineStrong(), width));
    painter.drawEllipse(circle);
    if (shown() > 0) {
        painter.setPen(QPen(good(), width, Qt::SolidLine, Qt::RoundCap));
        painter.drawArc(circle, 90 * 16, -static_cast<int>(std::lround(shown() * 360 * 16)));
    }
}

PlayButton::PlayButton(bool small, QWidget* parent) : QAbstractButton(parent), small_(small) {
    setToolTip(QStringLiteral("Play"));
    setAccessibleName(QStringLiteral("Play"));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(diameter(), diameter());
}

void PlayButton::setPlaying(bool playing) {
    playing_ = playing;
    update();
}

QColor PlayButton::circleColor() const {
    return playing_ ? bad() : small_ ? fill() : ink();
}

QColor PlayButton::symbolColor() const {
    return small_ && !playing_ ? inkSecondary() : QColor(Qt::white);
}

void PlayButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(circleColor());
    const double d = diameter();
    painter.drawEllipse(QRectF(0, 0, d, d));
    const double side = 0.32 * d;
    const double shift = playing_ ? 0 : 0.03 * d;
    const QRectF box((d - side) / 2 + shift, (d - side) / 2, side, side);
    painter.drawPixmap(box.toRect(), Symbols::pixmap(symbol(), symbolColor(), side, devicePixelRatioF()));
}

} // namespace vesk::Theme
