#include "components/LibraryImageView.h"

#include "Symbols.h"
#include "Theme.h"
#include "components/PngThumbnail.h"
#include "components/Shimmer.h"
#include "state/AppModel.h"
#include "text/DataLabel.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScreen>

#include <cmath>

namespace vesk {

namespace {

constexpr double cornerRadius = 5;

struct Decoded {
    std::optional<QImage> image;
};

// The view's row of states. Inside a layout a widget's height for a width is asked of its own layout, so
// the row answers with the drawn picture's, or the picture would get no height at all.
class StateRow final : public QHBoxLayout {
public:
    explicit StateRow(LibraryImageView* view) : QHBoxLayout(view), view_(view) {}
    bool hasHeightForWidth() const override { return view_->hasHeightForWidth(); }
    int heightForWidth(int width) const override {
        return view_->hasHeightForWidth() ? view_->heightForWidth(width) : QHBoxLayout::heightForWidth(width);
    }

private:
    LibraryImageView* view_;
};

} // namespace

LibraryImageView::LibraryImageView(AppModel& app, QString id, Style style, QWidget* parent)
    : QWidget(parent), app_(app), id_(std::move(id)), style_(style) {
    setAccessibleName(QStringLiteral("Picture"));
    auto* box = new StateRow(this);
    box->setContentsMargins(0, 0, 0, 0);
    const int points = qCeil(style_.points);
    if (style_.kind == Style::Kind::square) {
        setFixedSize(points, points);
        shimmer_ = new ShimmerBox(app_.clock(), cornerRadius, this);
        box->addWidget(shimmer_);
    } else {
        setMaximumHeight(points);
        shimmer_ = new ShimmerBox(app_.clock(), cornerRadius, this);
        shimmer_->setFixedSize(points, points);
        box->addWidget(shimmer_, 0, Qt::AlignLeft | Qt::AlignTop);
        status_ = new QWidget(this);
        status_->setObjectName(QStringLiteral("pictureStatus"));
        status_->setMaximumWidth(320);
        status_->setMinimumHeight(56);
        status_->setAttribute(Qt::WA_StyledBackground);
        status_->setStyleSheet(QStringLiteral("#pictureStatus { background: %1; border-radius: 5px; }")
                                   .arg(Theme::fill().name()));
        auto* row = new QHBoxLayout(status_);
        row->setContentsMargins(12, 0, 12, 0);
        row->setSpacing(8);
        auto* spinner = new QProgressBar(status_);
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(32, 6);
        spinner_ = spinner;
        statusIcon_ = new QLabel(status_);
        statusIcon_->setPixmap(Symbols::pixmap(QStringLiteral("photo"), Theme::inkMuted(), 14, 2));
        statusText_ = new QLabel(status_);
        statusText_->setFont(Theme::font(12));
        makePlain(*statusText_);
        QPalette muted = statusText_->palette();
        muted.setColor(QPalette::WindowText, Theme::inkMuted());
        statusText_->setPalette(muted);
        row->addWidget(spinner_);
        row->addWidget(statusIcon_);
        row->addWidget(statusText_);
        row->addStretch(1);
        box->addWidget(status_, 1, Qt::AlignLeft | Qt::AlignVCenter);
    }
    setPhase(Phase::loading);
}

void LibraryImageView::setId(QString id) {
    if (id == id_)
        return;
    id_ = std::move(id);
    stop();
    if (isVisible())
        load();
}

int LibraryImageView::pixelSide(Style style, double ratio) {
    const double points = style.kind == Style::Kind::picture ? std::max(style.points, 320.0) : style.points;
    return static_cast<int>(std::ceil(points * ratio));
}

double LibraryImageView::screenRatio() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 2;
}

QString LibraryImageView::cacheKey(const QString& id, int pixelSide) {
    return id + QLatin1Char('@') + QString::number(pixelSide);
}

QCache<QString, QImage>& LibraryImageView::cache() {
    static QCache<QString, QImage> shared(cacheLimit);
    return shared;
}

qint64 LibraryImageView::cost(const QImage& image) {
    return image.bytesPerLine() * qint64(image.height());
}

void LibraryImageView::store(const QString& key, const QImage& image) {
    cache().insert(key, new QImage(image), std::min(cost(image), cacheLimit));
}

std::optional<QImage> LibraryImageView::decode(const QByteArray& bytes, int pixelSide, double ratio) {
    const std::string_view file(bytes.constData(), std::size_t(bytes.size()));
    if (const auto header = png::fastHeader(file)) {
        QSize size(header->width, header->height);
        if (std::max(size.width(), size.height()) > pixelSide)
            size = size.scaled(pixelSide, pixelSide, Qt::KeepAspectRatio);
        if (!size.isEmpty()) {
            QImage image(size, QImage::Format_ARGB32_Premultiplied);
            if (image.isNull())
                return std::nullopt;
            if (png::decodeThumbnail(file, size.width(), size.height(),
                                     reinterpret_cast<quint32*>(image.bits()),
                                     image.bytesPerLine()) == png::Result::decoded) {
                image.setDevicePixelRatio(ratio);
                return image;
            }
        }
    }
    return decodeWithReader(bytes, pixelSide, ratio);
}

std::optional<QImage> LibraryImageView::decodeWithReader(const QByteArray& bytes, int pixelSide,
                                                         double ratio) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (!full.isValid() || full.isEmpty())
        return std::nullopt;
    if (std::max(full.width(), full.height()) > pixelSide)
        reader.setScaledSize(full.scaled(pixelSide, pixelSide, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    image = std::move(image).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    return image;
}

void LibraryImageView::load() {
    if (!isImageID(id_.toStdString())) {
        running_ = false;
        return; // the shimmer stays, nothing is asked
    }
    const double ratio = screenRatio();
    const QString key = cacheKey(id_, pixelSide(style_, ratio));
    if (const QImage* hit = cache().object(key)) {
        image_ = *hit;
        setPhase(Phase::ready);
        return;
    }
    running_ = true;
    deadline_ = app_.clock().now() + drawingLimit;
    ask();
}

void LibraryImageView::ask() {
    auto fetched = [this](Image record) {
        if (record.status == Image::Status::drawing) {
            if (phase_ != Phase::drawing)
                setPhase(Phase::drawing);
            if (app_.clock().now() < deadline_)
                poll_ = app_.clock().after(pollInterval, this, [this] { ask(); });
            else
                fail(QStringLiteral("Still drawing: open this chat again later"));
            return;
        }
        if (record.status == Image::Status::failed || !record.url) {
            fail(QStringLiteral("Picture failed"));
            return;
        }
        const double ratio = screenRatio();
        const int side = pixelSide(style_, ratio);
        slot_.run(
            this,
            [api = app_.api(), url = *record.url, side, ratio](std::stop_token stop) {
                const std::string bytes = api->imageFile(url, stop);
                return Decoded{decode(QByteArray::fromStdString(bytes), side, ratio)};
            },
            [this, key = cacheKey(id_, side)](Decoded decoded) {
                running_ = false;
                if (!decoded.image) {
                    fail(QStringLiteral("Picture failed"));
                    return;
                }
                image_ = *decoded.image;
                store(key, image_);
                setPhase(Phase::ready);
            },
            [this](std::exception_ptr) { fail(QStringLiteral("Picture failed")); });
    };
    slot_.run(
        this,
        [api = app_.api(), id = id_.toStdString()](std::stop_token stop) {
            return api->fetchImage(id, stop);
        },
        fetched, [this](std::exception_ptr) { fail(QStringLiteral("Picture failed")); });
}

void LibraryImageView::stop() {
    slot_.cancel();
    poll_.reset();
    running_ = false;
}

void LibraryImageView::fail(const QString& text) {
    running_ = false;
    poll_.reset();
    failure_ = text;
    setPhase(Phase::failed);
}

void LibraryImageView::setPhase(Phase phase) {
    phase_ = phase;
    const bool waiting = phase == Phase::loading || phase == Phase::drawing;
    const bool malformed = !isImageID(id_.toStdString());
    if (style_.kind == Style::Kind::square) {
        shimmer_->setVisible(waiting || malformed);
    } else {
        shimmer_->setVisible(malformed);
        status_->setVisible(!malformed && phase != Phase::ready);
        spinner_->setVisible(waiting);
        statusIcon_->setVisible(phase == Phase::failed);
        statusText_->setVisible(phase != Phase::loading);
        statusText_->setText(phase == Phase::drawing  ? QStringLiteral("Drawing\u2026")
                             : phase == Phase::failed ? failure_
                                                      : QString());
    }
    setAccessibleDescription(phase == Phase::ready ? QString()
                             : statusText_         ? statusText_->text()
                                                   : QString());
    updateGeometry();
    update();
}

QSize LibraryImageView::sizeHint() const {
    if (style_.kind == Style::Kind::square)
        return {qCeil(style_.points), qCeil(style_.points)};
    if (phase_ == Phase::ready) {
        const QSizeF size = image_.deviceIndependentSize();
        const double scale = std::min(1.0, style_.points / std::max(1.0, size.height()));
        return (size * scale).toSize();
    }
    return QWidget::sizeHint();
}

bool LibraryImageView::hasHeightForWidth() const {
    return style_.kind == Style::Kind::picture && phase_ == Phase::ready;
}

int LibraryImageView::heightForWidth(int width) const {
    const QSizeF size = image_.deviceIndependentSize();
    if (size.isEmpty())
        return 0;
    return qRound(std::min({style_.points, size.height(), width * size.height() / size.width()}));
}

void LibraryImageView::paintEvent(QPaintEvent*) {
    if (phase_ != Phase::ready || image_.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF size = image_.deviceIndependentSize();
    QRectF target;
    QRectF source(QPointF(0, 0), QSizeF(image_.size()));
    if (style_.kind == Style::Kind::square) {
        target = QRectF(rect());
        // Fill: cut the longer side of the source to a square.
        const double side = std::min(image_.width(), image_.height());
        source = QRectF((image_.width() - side) / 2, (image_.height() - side) / 2, side, side);
    } else {
        const double scale = std::min({1.0, height() / size.height(), width() / size.width()});
        target = QRectF(0, 0, size.width() * scale, size.height() * scale);
    }
    QPainterPath clip;
    clip.addRoundedRect(target, cornerRadius, cornerRadius);
    painter.setClipPath(clip);
    painter.drawImage(target, image_, source);
}

// A failed picture is asked for again each time the view comes on screen.
void LibraryImageView::showEvent(QShowEvent*) {
    if (!running_ && phase_ != Phase::ready)
        load();
}

// A view's work ends when it is hidden; it starts again when shown.
void LibraryImageView::hideEvent(QHideEvent*) {
    stop();
}

} // namespace vesk
