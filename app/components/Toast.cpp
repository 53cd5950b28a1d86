#include "components/Toast.h"

#include "Theme.h"
#include "text/DataLabel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>

namespace vesk {

namespace {

constexpr int shadowMargin = 10;

} // namespace

Toast::Toast(QWidget* parent) : QWidget(parent), label_(dataLabel({}, this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(QStringLiteral("Notice"));
    label_->setFont(Theme::font(12));
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, Theme::inkSecondary());
    label_->setPalette(palette);
    auto* row = new QHBoxLayout(this);
    // The shadow is drawn in a margin around the visible box.
    row->setContentsMargins(shadowMargin + 12, shadowMargin + 8, shadowMargin + 12, shadowMargin + 8);
    row->addWidget(label_);
    parent->installEventFilter(this);
    hide();
}

void Toast::setText(const std::optional<QString>& text) {
    if (!text) {
        hide();
        return;
    }
    label_->setText(*text);
    label_->setAccessibleName(*text);
    adjustSize();
    place();
    show();
    raise();
}

void Toast::place() {
    const QSize size = sizeHint();
    const QWidget* window = parentWidget();
    // The visible box's bottom edge lies 24 px above the window's.
    move((window->width() - size.width()) / 2, window->height() - 24 - size.height() + shadowMargin);
    resize(size);
}

bool Toast::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    return QWidget::eventFilter(watched, event);
}

void Toast::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
    // A soft wide shadow 2 px down, then a thin one half a pixel down.
    for (int step = 8; step >= 1; --step) {
        QColor shade = Theme::shadow();
        shade.setAlphaF(Theme::shadow().alphaF() / 8);
        painter.setPen(Qt::NoPen);
        painter.setBrush(shade);
        painter.drawRoundedRect(box.adjusted(-step, -step + 2, step, step + 2), 5 + step, 5 + step);
    }
    painter.setBrush(Theme::shadowSoft());
    painter.drawRoundedRect(box.adjusted(-0.5, 0, 0.5, 1), 5, 5);
    painter.setPen(QPen(Theme::line(), 1));
    painter.setBrush(Theme::card());
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
}

} // namespace vesk
