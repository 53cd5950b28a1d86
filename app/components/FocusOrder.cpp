#include "components/FocusOrder.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QLayout>
#include <QPointer>
#include <QScrollArea>

#include <algorithm>
#include <functional>

namespace vesk {

namespace {

void collectLayout(QLayout& layout, std::vector<QWidget*>& children) {
    for (int i = 0; i < layout.count(); ++i) {
        QLayoutItem* item = layout.itemAt(i);
        if (!item)
            continue;
        if (QWidget* widget = item->widget())
            children.push_back(widget);
        else if (QLayout* inner = item->layout())
            collectLayout(*inner, children);
    }
}

// The child widgets of `parent` in reading order: its layout's, then the others in the order they came.
std::vector<QWidget*> childrenInOrder(const QWidget& parent) {
    std::vector<QWidget*> children;
    if (QLayout* layout = parent.layout())
        collectLayout(*layout, children);
    std::erase_if(children, [&](QWidget* child) { return child->parentWidget() != &parent; });
    for (QObject* object : parent.children())
        if (auto* child = qobject_cast<QWidget*>(object);
            child && !child->isWindow() &&
            std::find(children.begin(), children.end(), child) == children.end())
            children.push_back(child);
    return children;
}

void collect(QWidget& widget, std::vector<QWidget*>& out) {
    for (QWidget* child : childrenInOrder(widget)) {
        if (child->isWindow())
            continue;
        if ((child->focusPolicy() & Qt::TabFocus) && !child->focusProxy())
            out.push_back(child);
        collect(*child, out);
    }
}

const char* const reasonProperty = "vesk.focusReason";

// Notes on every widget that gets the keyboard why it did, but for a window's activation giving it back.
class ReasonWatch final : public QObject {
public:
    explicit ReasonWatch(QObject* parent) : QObject(parent) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::FocusIn || !watched->isWidgetType())
            return false;
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason || !watched->property(reasonProperty).isValid())
            watched->setProperty(reasonProperty, static_cast<int>(reason));
        return false;
    }
};

} // namespace

void watchFocusReasons() {
    static QPointer<ReasonWatch> watch;
    QCoreApplication* application = QCoreApplication::instance();
    if (!watch && application) {
        watch = new ReasonWatch(application);
        application->installEventFilter(watch);
    }
}

Qt::FocusReason focusReason(const QWidget& widget) {
    const QVariant reason = widget.property(reasonProperty);
    return reason.isValid() ? static_cast<Qt::FocusReason>(reason.toInt()) : Qt::NoFocusReason;
}

bool placedByLearner(const QWidget& widget) {
    const Qt::FocusReason reason = focusReason(widget);
    return reason != Qt::NoFocusReason && reason != Qt::ActiveWindowFocusReason;
}

std::vector<QWidget*> readingOrder(QWidget& root) {
    std::vector<QWidget*> out;
    collect(root, out);
    return out;
}

std::vector<int> readingPlace(const QWidget& root, const QWidget& widget) {
    std::vector<int> place;
    for (const QWidget* at = &widget; at && at != &root; at = at->parentWidget()) {
        const QWidget* parent = at->parentWidget();
        if (!parent)
            break;
        const std::vector<QWidget*> siblings = childrenInOrder(*parent);
        place.push_back(static_cast<int>(std::find(siblings.begin(), siblings.end(), at) - siblings.begin()));
    }
    std::reverse(place.begin(), place.end());
    return place;
}

void chainInReadingOrder(QWidget& root, std::vector<QPointer<QWidget>>& chained) {
    const std::vector<QWidget*> order = readingOrder(root);
    if (std::equal(order.begin(), order.end(), chained.begin(), chained.end(),
                   [](QWidget* widget, const QPointer<QWidget>& was) { return widget == was.data(); }))
        return;
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
    chained.assign(order.begin(), order.end());
}

bool takesTab(const QWidget& widget) {
    return widget.isVisible() && widget.isEnabled() && (widget.focusPolicy() & Qt::TabFocus);
}

QWidget* firstControl(QWidget& root) {
    for (QWidget* widget : readingOrder(root))
        if (takesTab(*widget))
            return widget;
    return nullptr;
}

void keepInSight(QWidget& widget) {
    QMetaObject::invokeMethod(
        &widget,
        [target = QPointer<QWidget>(&widget)] {
            // The layouts that the change posted place the control first.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            if (!target || !target->isVisible())
                return;
            for (QWidget* up = target->parentWidget(); up; up = up->parentWidget())
                if (auto* area = qobject_cast<QScrollArea*>(up);
                    area && area->widget() && area->widget()->isAncestorOf(target))
                    area->ensureWidgetVisible(target, 8, 8);
        },
        Qt::QueuedConnection);
}

} // namespace vesk
