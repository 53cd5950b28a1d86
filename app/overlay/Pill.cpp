#include "overlay/Pill.h"

#include "Retire.h"
#include "Theme.h"
#include "components/AppIcon.h"
#include "text/DataLabel.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

namespace vesk {

namespace {

constexpr int padding = 2;
constexpr int labelHeight = 28;
constexpr int labelPadding = 12;
constexpr int spacing = 8;
constexpr int iconSide = 14;
constexpr double radius = 5;

QLabel* oneLine(const QString& text, QFont::Weight weight, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(Theme::font(12, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    makePlain(*label);
    label->setText(text);
    return label;
}

} // namespace

PillView::PillView(const QString& title, std::optional<QString> app, bool newPlace, QWidget* parent)
    : QAbstractButton(parent) {
    setToolTip(QStringLiteral("Open the chat"));
    setAccessibleName(title);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(padding + labelPadding, padding, padding + labelPadding, padding);
    row->setSpacing(spacing);
    icon_ = new AppIcon(std::move(app), iconSide, this);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    const QFont titleFont = Theme::font(12, QFont::Medium);
    const QString shown = QFontMetrics(titleFont).elidedText(title.simplified(), Qt::ElideRight, titleWidth);
    title_ = oneLine(shown, QFont::Medium, Theme::ink(), this);
    title_->setMaximumWidth(titleWidth);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    if (newPlace) {
        newPlace_ = oneLine(QStringLiteral("new place"), QFont::Normal, Theme::inkMuted(), this);
        row->addWidget(newPlace_, 0, Qt::AlignVCenter);
    }
    setFixedSize(sizeHint());
}

QSize PillView::sizeHint() const {
    int width = iconSide + spacing + title_->sizeHint().width() + 2 * (padding + labelPadding);
    if (newPlace_)
        width += spacing + newPlace_->sizeHint().width();
    return {width, labelHeight + 2 * padding};
}

QRectF PillView::label() const {
    return QRectF(rect()).adjusted(padding + 0.5, padding + 0.5, -padding - 0.5, -padding - 0.5);
}

bool PillView::hitButton(const QPoint& pos) const {
    QPainterPath shape;
    shape.addRoundedRect(label(), radius, radius);
    return shape.contains(pos);
}

void PillView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Cut to the pill's shape: the card's colour under its rounded edges.
    if (auto* panel = qobject_cast<FloatingPanel*>(window()); panel && panel->shaped())
        painter.fillRect(rect(), Theme::card());
    painter.setBrush(Theme::card());
    painter.setPen(QPen(Theme::lineStrong(), 1));
    painter.drawRoundedRect(label(), radius, radius);
}

Pill::Pill(std::function<void()> open, QObject* parent) : QObject(parent), open_(std::move(open)) {}

Pill::~Pill() {
    delete panel_.data();
}

QRect Pill::frameFor(QSize size, const QRect& screen) {
    return {screen.x() + screen.width() - size.width() - rightMargin, screen.y() + topMargin, size.width(),
            size.height()};
}

void Pill::update(const std::optional<Material>& material, bool newPlace, bool visible) {
    if (!visible || !material) {
        if (panel_)
            panel_->hide();
        return;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen there is nowhere to stand: the pill stays hidden.
    if (!screen) {
        if (panel_)
            panel_->hide();
        return;
    }
    if (!panel_) {
        panel_ = new FloatingPanel;
        panel_->setObjectName(QStringLiteral("pill"));
        panel_->setWindowTitle(QStringLiteral("Chat pill"));
    }
    retire(view_);
    const auto app = material->app ? std::optional(QString::fromStdString(*material->app)) : std::nullopt;
    view_ = new PillView(QString::fromStdString(material->title), app, newPlace, panel_);
    connect(view_, &QAbstractButton::clicked, this, [this] {
        if (open_)
            open_();
    });
    view_->move(0, 0);
    view_->show();
    const QRect frame = frameFor(view_->size(), screen->availableGeometry());
    panel_->setFixedSize(frame.size());
    panel_->setCard(view_->label().toAlignedRect(), radius);
    panel_->showAt(frame);
    panel_->raise();
}

} // namespace vesk
