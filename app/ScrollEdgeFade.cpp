#include "ScrollEdgeFade.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollBar>
#include <QWidget>

namespace vesk {

namespace {

// The background from opaque at its edge to clear `ScrollEdgeFade::depth` pixels in.
class EdgeStrip final : public QWidget {
public:
    EdgeStrip(QColor background, bool top, QWidget* parent)
        : QWidget(parent), background_(background), top_(top) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QColor clear = background_;
        clear.setAlpha(0);
        QLinearGradient ramp(0, 0, 0, height());
        ramp.setColorAt(0, top_ ? background_ : clear);
        ramp.setColorAt(1, top_ ? clear : background_);
        QPainter(this).fillRect(rect(), ramp);
    }

private:
    QColor background_;
    bool top_;
};

} // namespace

ScrollEdgeFade::ScrollEdgeFade(QAbstractScrollArea& area, QColor background)
    : QObject(&area), area_(area), top_(new EdgeStrip(background, true, &area)),
      bottom_(new EdgeStrip(background, false, &area)) {
    QScrollBar* bar = area.verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &ScrollEdgeFade::follow);
    connect(bar, &QScrollBar::rangeChanged, this, &ScrollEdgeFade::follow);
    area.viewport()->installEventFilter(this);
    place();
    follow();
}

bool ScrollEdgeFade::eventFilter(QObject* watched, QEvent* event) {
    if (watched == area_.viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        place();
    return false;
}

// The offset is the scroll bar's value; its maximum is the content's height less the viewport's.
void ScrollEdgeFade::follow() {
    const QScrollBar* bar = area_.verticalScrollBar();
    const bool above = bar->value() > 1;
    const bool below = bar->value() < bar->maximum() - 1;
    top_->setVisible(above);
    bottom_->setVisible(below);
    if (above == above_ && below == below_)
        return;
    above_ = above;
    below_ = below;
    Q_EMIT edgesChanged();
}

void ScrollEdgeFade::place() {
    const QRect port = area_.viewport()->geometry();
    top_->setGeometry(port.x(), port.y(), port.width(), depth);
    bottom_->setGeometry(port.x(), port.bottom() + 1 - depth, port.width(), depth);
    top_->raise();
    bottom_->raise();
}

} // namespace vesk
