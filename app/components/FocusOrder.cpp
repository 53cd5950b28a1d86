#include "components/FocusOrder.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QLayout>
#include <QPointer>
#include <QScrollArea>

#include <algorithm>
#include <unordered_set>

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
    std::erase_if(children, [&](QWidget* child) { return child->parentWidget() != &parent || child->isWindow(); });
    const auto isChild = [](QObject* object) { return object->isWidgetType() && !static_cast<QWidget*>(object)->isWindow(); };
    // Mostly the layout holds them all: a column of many rows is walked at every Tab.
    if (std::count_if(parent.children().begin(), parent.children().end(), isChild) ==
        static_cast<std::ptrdiff_t>(children.size()))
        return children;
    const std::unordered_set<QWidget*> laidOut(children.begin(), children.end());
    for (QObject* object : parent.children())
        if (isChild(object) && !laidOut.contains(static_cast<QWidget*>(object)))
            children.push_back(static_cast<QWidget*>(object));
    return children;
}

bool isControl(const QWidget& widget) {
    return (widget.focusPolicy() & Qt::TabFocus) && !widget.focusProxy();
}

void collect(QWidget& widget, std::vector<QWidget*>& out) {
    for (QWidget* child : childrenInOrder(widget)) {
        if (isControl(*child))
            out.push_back(child);
        collect(*child, out);
    }
}

// A walk through the widgets under a root in reading order (a widget before its children), from one of them;
// it knows only the levels on its way.
class ReadingWalk {
public:
    ReadingWalk(QWidget& root, const QWidget& from) {
        for (const QWidget* at = &from; at != &root; at = at->parentWidget()) {
            QWidget* parent = at->parentWidget();
            if (!parent || at->isWindow())
                return;
            Level level{childrenInOrder(*parent), 0};
            const auto found = std::find(level.children.begin(), level.children.end(), at);
            if (found == level.children.end())
                return;
            level.at = static_cast<std::size_t>(found - level.children.begin());
            levels_.push_back(std::move(level));
        }
        std::reverse(levels_.begin(), levels_.end());
        current_ = const_cast<QWidget*>(&from);
    }

    // The widget after the current one: its first child when `enter`, else what follows it.
    QWidget* forward(bool enter) {
        if (!current_)
            return nullptr;
        if (enter)
            if (std::vector<QWidget*> children = childrenInOrder(*current_); !children.empty()) {
                levels_.push_back({std::move(children), 0});
                return current_ = levels_.back().children.front();
            }
        for (; !levels_.empty(); levels_.pop_back())
            if (Level& level = levels_.back(); ++level.at < level.children.size())
                return current_ = level.children[level.at];
        return current_ = nullptr;
    }

    // The widget before the current one: the last one inside the sibling before it, going only into widgets
    // that `enter` lets in, else its parent; nullptr at the root.
    template <typename Enter>
    QWidget* backward(Enter enter) {
        if (!current_ || levels_.empty())
            return current_ = nullptr;
        if (levels_.back().at == 0) {
            levels_.pop_back();
            return current_ = levels_.empty() ? nullptr : levels_.back().children[levels_.back().at];
        }
        Level& level = levels_.back();
        current_ = level.children[--level.at];
        while (enter(*current_)) {
            std::vector<QWidget*> children = childrenInOrder(*current_);
            if (children.empty())
                break;
            levels_.push_back({std::move(children), 0});
            levels_.back().at = levels_.back().children.size() - 1;
            current_ = levels_.back().children.back();
        }
        return current_;
    }

private:
    struct Level {
        std::vector<QWidget*> children;
        std::size_t at;
    };
    std::vector<Level> levels_;
    QWidget* current_ = nullptr;
};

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
    switch (focusReason(widget)) {
    case Qt::MouseFocusReason:
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
    case Qt::PopupFocusReason:
    case Qt::MenuBarFocusReason:
        return true;
    default:
        return false;
    }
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

QWidget* controlBefore(QWidget& root, const QWidget& widget) {
    ReadingWalk walk(root, widget);
    while (QWidget* at = walk.backward([](const QWidget&) { return true; }))
        if (isControl(*at))
            return at;
    return nullptr;
}

QWidget* chainAfter(QWidget* before, QWidget& part) {
    std::vector<QWidget*> order;
    if (isControl(part))
        order.push_back(&part);
    collect(part, order);
    for (QWidget* control : order) {
        if (before)
            QWidget::setTabOrder(before, control);
        before = control;
    }
    return before;
}

QWidget* nextInReadingOrder(QWidget& root, const QWidget& from, bool forward) {
    ReadingWalk walk(root, from);
    // Nothing inside a hidden widget takes Tab.
    const auto shown = [](const QWidget& widget) { return widget.isVisible(); };
    for (const QWidget* at = &from; (at = forward ? walk.forward(shown(*at)) : walk.backward(shown));)
        if (isControl(*at) && takesTab(*at))
            return const_cast<QWidget*>(at);
    return nullptr;
}

void followReadingOrder(QWidget& root, QWidget& from, bool forward) {
    QWidget* next = nextInReadingOrder(root, from, forward);
    if (!next)
        return;
    // Where Tab goes by the focus chain: the nearest control along it that takes Tab.
    QWidget* chained = &from;
    do
        chained = forward ? chained->nextInFocusChain() : chained->previousInFocusChain();
    while (chained != &from && !(isControl(*chained) && takesTab(*chained)));
    if (chained == next)
        return;
    if (forward)
        QWidget::setTabOrder(&from, next);
    else
        QWidget::setTabOrder(next, &from);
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
