#include "components/FocusMark.h"

#include "Theme.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>

namespace vesk {

FocusMark* FocusMark::attach(QWidget& target) {
    if (FocusMark* mark = of(target))
        return mark;
    return new FocusMark(target);
}

FocusMark* FocusMark::of(const QWidget& target) {
    return static_cast<FocusMark*>(
        target.findChild<QWidget*>(QStringLiteral("focusMark"), Qt::FindDirectChildrenOnly));
}

FocusMark::FocusMark(QWidget& target) : QWidget(&target), target_(target) {
    setObjectName(QStringLiteral("focusMark"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QString());
    hide();
    target.installEventFilter(this);
}

void FocusMark::place() {
    setGeometry(target_.rect());
    raise();
}

bool FocusMark::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &target_) {
        switch (event->type()) {
        case QEvent::FocusIn:
            if (static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason) {
                place();
                show();
            }
            break;
        case QEvent::FocusOut:
            hide();
            break;
        case QEvent::Resize:
            if (isVisible())
                place();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FocusMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::accent(), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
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
        FocusMark::attach(area);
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
