#include "components/ScrollEdgeFade.h"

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
    : QObject(&area), viewport_(area.viewport()), bar_(area.verticalScrollBar()),
      top_(new EdgeStrip(background, true, &area)), bottom_(new EdgeStrip(background, false, &area)) {
    connect(bar_, &QScrollBar::valueChanged, this, &ScrollEdgeFade::follow);
    connect(bar_, &QScrollBar::rangeChanged, this, &ScrollEdgeFade::follow);
    viewport_->installEventFilter(this);
    // A widget says it is destroyed before it deletes its children: let go of them while they are whole.
    connect(&area, &QObject::destroyed, this, [this] {
        viewport_->removeEventFilter(this);
        disconnect(bar_, nullptr, this, nullptr);
    });
    place();
    follow();
}

bool ScrollEdgeFade::eventFilter(QObject* watched, QEvent* event) {
    if (watched == viewport_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        place();
    return false;
}

// The offset is the scroll bar's value; its maximum is the content's height less the viewport's.
void ScrollEdgeFade::follow() {
    const bool above = bar_->value() > 1;
    const bool below = bar_->value() < bar_->maximum() - 1;
    top_->setVisible(above);
    bottom_->setVisible(below);
    if (above == above_ && below == below_)
        return;
    above_ = above;
    below_ = below;
    Q_EMIT edgesChanged();
}

void ScrollEdgeFade::place() {
    const QRect port = viewport_->geometry();
    top_->setGeometry(port.x(), port.y(), port.width(), depth);
    bottom_->setGeometry(port.x(), port.bottom() + 1 - depth, port.width(), depth);
    top_->raise();
    bottom_->raise();
}

} // namespace vesk
