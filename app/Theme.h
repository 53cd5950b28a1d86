#pragma once

// The visual vocabulary shared by the views: the palette, the tints of card kinds and levels, fonts in
// device-independent pixels, and the small shared pieces (hover fill, panel, progress ring, play button).
// The application is always light.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <array>

class QApplication;
class QPainter;

namespace vesk::Theme {

QColor paper();
QColor canvas();
QColor surface();
QColor sand();
QColor card();
QColor fill();
QColor hover();
QColor line();
QColor lineStrong();
QColor ink();
QColor inkSecondary();
QColor inkMuted();
QColor accent();
QColor accentSoft();
QColor good();
QColor goodSoft();
QColor bad();
QColor badSoft();
QColor warn();
QColor warnSoft();
QColor highlight();
QColor highlightSoft();
QColor highlightStrong();
QColor shadow();
QColor shadowSoft();

// The colours of attributed text.
QColor nsInk();
QColor nsInkSecondary();
QColor nsInkMuted();
QColor nsBad();
QColor nsAccentWash();
QColor nsHighlight();
QColor nsHighlightSoft();
QColor nsGoodWash();

struct ChunkPair {
    QColor fill;
    QColor border;
};
const std::array<ChunkPair, 6>& chunkPairs();
const std::array<QColor, 3>& keyColors();

struct Tint {
    QColor ink;
    QColor soft;
    static Tint hex(unsigned ink, unsigned soft);
    bool operator==(const Tint&) const = default;
};

Tint kindTint(const QString& kind);
Tint levelTint(const QString& level);

// The system font whose em is `pixels` device-independent pixels.
QFont font(double pixels, QFont::Weight weight = QFont::Normal);
// The serif of the reading views: the four faces of the design, then the Linux serifs, then the system font.
QFont readingFont(double pixels);

// Fusion, the light palette, the system font: called once on the application.
void apply(QApplication& application);

// Rounded rectangle with the panel look (card fill, a 1 px line border inside its edge).
void paintPanel(QPainter& painter, const QRectF& rect, double radius = 7);

// A widget drawn as the panel (rounded card fill, hairline border), for holding other widgets.
class Panel final : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override;
};

// The learning-progress ring's help text: "3 of 4 cards known · 75%".
QString progressHelp(double progress, int known, int cards);

// The learning-progress ring; a screen reader reads it as a progress bar named "Learning progress", its help
// text as the description.
class ProgressRing final : public QWidget {
    Q_OBJECT
public:
    ProgressRing(double progress, int known, int cards, int size, QWidget* parent = nullptr);
    // The fraction the arc shows: progress clamped to 0…1.
    double shown() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double progress_;
    int size_;
};

// The round play button; its help text is "Play" in both states.
class PlayButton final : public QAbstractButton {
    Q_OBJECT
public:
    PlayButton(bool small, QWidget* parent = nullptr);
    void setPlaying(bool playing);
    bool playing() const { return playing_; }
    int diameter() const { return small_ ? 20 : 28; }
    QColor circleColor() const;
    QColor symbolColor() const;
    QString symbol() const { return playing_ ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"); }
    QSize sizeHint() const override { return {diameter(), diameter()}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool small_;
    bool playing_ = false;
};

} // namespace vesk::Theme
