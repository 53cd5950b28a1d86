#include "components/FocusMark.h"

#include "Theme.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QFocusFrame>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollArea>

namespace vesk {

namespace {

const char* const keyedProperty = "vesk.focusFromKeys";

// Qt's focus frame over the control, not under it, so that the control's own fill does not hide the mark, and
// with no mask, which would keep only the band outside the control.
class AboveStyle final : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override {
        if (hint == SH_FocusFrame_AboveWidget)
            return 1;
        if (hint == SH_FocusFrame_Mask)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

// The frame follows its control through moves, resizes and scrolling; the ring is drawn inside the control's
// edge, where no neighbour or scroll area clips it.
class Ring final : public QFocusFrame {
public:
    explicit Ring(QStyle& style) { setStyle(&style); }

protected:
    // Qt's frame hides for a control out of its scroll area's view and stays hidden when the control scrolls
    // into view: it shows again where the control can be seen.
    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool handled = QFocusFrame::eventFilter(watched, event);
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
            QWidget* control = widget();
            if (control && control->isVisible() && !isVisible() && parentWidget() &&
                parentWidget()->rect().intersects(geometry())) {
                raise();
                show();
            }
        }
        return handled;
    }

    void paintEvent(QPaintEvent*) override {
        QWidget* control = widget();
        if (!control || !parentWidget())
            return;
        const QRect edge(control->mapTo(parentWidget(), QPoint()) - pos(), control->size());
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::accent(), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(edge).adjusted(1, 1, -1, -1), 5, 5);
    }
};

// Puts the ring on whatever takes the keyboard from the keys, and takes it off when the focus leaves.
class Follower final : public QObject {
public:
    explicit Follower(QObject* parent) : QObject(parent), style_(new AboveStyle) { style_->setParent(this); }

    QWidget* shownOn() const { return ring_ && ring_->isVisible() ? ring_->widget() : nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::FocusIn) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            // A window activated or a popup closed gives the keyboard back as it was had.
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                widget->setProperty(keyedProperty, reason != Qt::MouseFocusReason);
            place(widget->property(keyedProperty).toBool() && marked(*widget) ? widget : nullptr);
        } else if (event->type() == QEvent::FocusOut && ring_ && ring_->widget() == widget) {
            place(nullptr);
        }
        return false;
    }

private:
    // An item view marks its current row, not its whole area.
    static bool marked(const QWidget& widget) {
        return !widget.isWindow() && !qobject_cast<const QAbstractItemView*>(&widget);
    }

    void place(QWidget* widget) {
        if (!widget) {
            if (ring_)
                ring_->setWidget(nullptr);
            return;
        }
        // The ring lives among the control's parents, and goes when they go.
        if (!ring_)
            ring_ = new Ring(*style_);
        ring_->setWidget(widget);
    }

    QStyle* style_;
    QPointer<Ring> ring_;
};

QPointer<Follower> follower;

} // namespace

void FocusMark::follow() {
    QCoreApplication* application = QCoreApplication::instance();
    if (follower || !application)
        return;
    follower = new Follower(application);
    application->installEventFilter(follower);
}

QWidget* FocusMark::shownOn() {
    return follower ? follower->shownOn() : nullptr;
}

namespace {

// Whether something shown under `widget` takes the focus by Tab.
bool holdsControl(const QWidget& widget) {
    for (QObject* object : widget.children()) {
        auto* child = qobject_cast<QWidget*>(object);
        if (!child || child->isWindow() || child->isHidden())
            continue;
        if (child->isEnabled() && (child->focusPolicy() & Qt::TabFocus))
            return true;
        if (holdsControl(*child))
            return true;
    }
    return false;
}

// Watches what the area scrolls: its policy follows what it holds.
class AreaFocus final : public QObject {
public:
    explicit AreaFocus(QAbstractScrollArea& area) : QObject(&area), area_(&area) {
        area.viewport()->installEventFilter(this);
        update();
    }

    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::ChildAdded:
        case QEvent::ChildRemoved:
        case QEvent::LayoutRequest:
            update();
            break;
        default:
            break;
        }
        return false;
    }

    void update() {
        // While the area is destroyed its children go with events of their own: it is no scroll area then.
        auto* area = qobject_cast<QAbstractScrollArea*>(area_);
        if (!area)
            return;
        // The scrolled widget posts a layout request whenever what it shows changes.
        if (auto* scroll = qobject_cast<QScrollArea*>(area); scroll && scroll->widget() != watched_) {
            if (watched_)
                watched_->removeEventFilter(this);
            watched_ = scroll->widget();
            if (watched_)
                watched_->installEventFilter(this);
        }
        const bool controls = holdsControl(*area->viewport());
        area->setFocusPolicy(controls ? Qt::NoFocus : Qt::StrongFocus);
    }

private:
    QObject* area_;
    QPointer<QWidget> watched_;
};

} // namespace

void focusWhenEmpty(QAbstractScrollArea& area) {
    new AreaFocus(area);
}

} // namespace vesk
