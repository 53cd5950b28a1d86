#pragma once

// Shows one picture the service drew, given its id: from a process-wide memory cache, or asked of the
// service (polled every 2 s while it is still drawing, for at most 90 s), downloaded through the service
// client's file cache and decoded off the GUI thread at exactly the pixel size it is shown at.

#include "Async.h"
#include "Clock.h"

#include <QCache>
#include <QImage>
#include <QLabel>
#include <QWidget>

#include <optional>

namespace vesk {

class AppModel;
class ShimmerBox;

class LibraryImageView final : public QWidget {
    Q_OBJECT
public:
    struct Style {
        enum class Kind { picture, square };
        Kind kind;
        double points; // the most height for a picture, the side for a square

        static Style picture(double maxHeight) { return {Kind::picture, maxHeight}; }
        static Style square(double side) { return {Kind::square, side}; }
    };
    enum class Phase { loading, drawing, ready, failed };

    static constexpr qint64 cacheLimit = 100663296; // 96 MiB of decoded pixels
    static constexpr auto pollInterval = std::chrono::seconds(2);
    static constexpr auto drawingLimit = std::chrono::seconds(90);

    LibraryImageView(AppModel& app, QString id, Style style, QWidget* parent = nullptr);

    const QString& id() const { return id_; }
    void setId(QString id);
    Phase phase() const { return phase_; }
    const QImage& image() const { return image_; }
    const QString& failure() const { return failure_; }
    // The status box of the picture style (nothing in the square style).
    QWidget* statusBox() const { return status_; }
    QLabel* statusText() const { return statusText_; }
    ShimmerBox* shimmer() const { return shimmer_; }

    // The side of the decoded thumbnail: at least 320 pt for a picture, times the screen's ratio, rounded up.
    static int pixelSide(Style style, double ratio);
    // The primary screen's ratio, 2 without a screen.
    static double screenRatio();
    static QString cacheKey(const QString& id, int pixelSide);
    static QCache<QString, QImage>& cache();
    // A decoded picture's cost in the cache: its bytes per line times its height.
    static qint64 cost(const QImage& image);
    static void store(const QString& key, const QImage& image);
    // The bytes as an image whose larger side is at most `pixelSide` (never enlarged), turned upright;
    // nothing when they are no image. Safe on any thread. The common PNGs take the fast path of
    // PngThumbnail.h, every other picture `decodeWithReader`.
    static std::optional<QImage> decode(const QByteArray& bytes, int pixelSide, double ratio);
    // The same through QImageReader, for every format it knows.
    static std::optional<QImage> decodeWithReader(const QByteArray& bytes, int pixelSide, double ratio);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void load();
    void ask();
    void stop();
    void setPhase(Phase phase);
    void fail(const QString& text);

    AppModel& app_;
    QString id_;
    Style style_;
    Phase phase_ = Phase::loading;
    QImage image_;
    QString failure_;
    bool running_ = false;
    Clock::Duration deadline_{};
    RequestSlot slot_;
    std::unique_ptr<ClockTimer> poll_;
    ShimmerBox* shimmer_ = nullptr;
    QWidget* status_ = nullptr;
    QLabel* statusIcon_ = nullptr;
    QLabel* statusText_ = nullptr;
    QWidget* spinner_ = nullptr;
};

} // namespace vesk
