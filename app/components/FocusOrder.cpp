#include "components/FocusOrder.h"

#include <QAccessible>
#include <QApplication>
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

bool holds(const QWidget& view, const QWidget* focus) {
    return focus && (focus == &view || view.isAncestorOf(focus));
}

// A control a screen reader can say: one with a name.
bool named(QWidget& widget) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&widget);
    return node && !node->text(QAccessible::Name).trimmed().isEmpty();
}

// The named control under `view` that Tab stops at nearest to `place`: the first after it in reading order,
// else the last before it; `going` and what it holds are left out (they still count as shown while they hide).
QWidget* nearestControl(QWidget& view, const std::vector<int>& place, const QWidget* going) {
    QWidget* before = nullptr;
    for (QWidget* control : readingOrder(view)) {
        if ((going && holds(*going, control)) || !takesTab(*control) || !named(*control))
            continue;
        if (readingPlace(view, *control) > place)
            return control;
        before = control;
    }
    return before;
}

// Pages waiting to take the keyboard as they show, and views changing theirs.
std::vector<QPointer<QWidget>>& waitingPages() {
    static std::vector<QPointer<QWidget>> pages;
    std::erase_if(pages, [](const QPointer<QWidget>& page) { return !page; });
    return pages;
}

bool pageWaitsIn(const QWidget& window) {
    const std::vector<QPointer<QWidget>>& pages = waitingPages();
    return std::any_of(pages.begin(), pages.end(),
                       [&](const QPointer<QWidget>& page) { return page->window() == &window; });
}

// The nearest control for the keyboard that `going` holds: in the nearest view around it that has one.
QWidget* nextAround(QWidget& going) {
    for (QWidget* view = going.parentWidget(); view; view = view->isWindow() ? nullptr : view->parentWidget())
        if (QWidget* next = nearestControl(*view, readingPlace(*view, going), &going))
            return next;
    return nullptr;
}

// Gives `next` the keyboard as the app's move; the one that has it already is noted as moved there.
void moveTo(QWidget& next) {
    if (QApplication::focusWidget() == &next)
        next.setProperty(reasonProperty, static_cast<int>(Qt::OtherFocusReason));
    else
        next.setFocus(Qt::OtherFocusReason);
}

// `going`, or a view around it, no longer holds the keyboard: it goes to the nearest control around.
void handOn(QWidget& going) {
    QWidget* focus = QApplication::focusWidget();
    // A page about to show takes it: no neighbour on the way out hears it first.
    if (!pageWaitsIn(*going.window()))
        if (QWidget* next = nextAround(going)) {
            moveTo(*next);
            return;
        }
    if (holds(going, focus))
        focus->clearFocus();
}

// Scroll areas that hold `widget`: whether there is one.
bool scrolled(const QWidget& widget) {
    for (const QWidget* up = widget.parentWidget(); up && !up->isWindow(); up = up->parentWidget())
        if (qobject_cast<const QScrollArea*>(up))
            return true;
    return false;
}

class PageFocus;
// The pages whose first control is still to take the keyboard.
std::vector<PageFocus*> pagesToFocus;

// The application's keyboard rule (see `watchFocus`).
class FocusWatch final : public QObject {
public:
    explicit FocusWatch(QApplication& application) : QObject(&application) {
        application.installEventFilter(this);
        connect(&application, &QApplication::focusChanged, this, &FocusWatch::changed);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::FocusIn:
            if (watched->isWidgetType())
                cameIn(*static_cast<QWidget*>(watched), static_cast<QFocusEvent*>(event)->reason());
            break;
        case QEvent::Hide:
            // Sent to a widget that hides before Qt hands its keyboard to the next control of the window.
            if (watched->isWidgetType() && !event->spontaneous())
                hiding(*static_cast<QWidget*>(watched));
            break;
        case QEvent::LayoutRequest:
            // What a page shows changed somewhere inside it: it may have its first control now.
            if (!pagesToFocus.empty() && watched->isWidgetType())
                laidOut(*static_cast<QWidget*>(watched));
            break;
        default:
            break;
        }
        return false;
    }

private:
    static void cameIn(QWidget& widget, Qt::FocusReason reason) {
        // A window activated gives back the control it had: that keeps the reason it had.
        if (reason != Qt::ActiveWindowFocusReason || !widget.property(reasonProperty).isValid())
            widget.setProperty(reasonProperty, static_cast<int>(reason));
        // Only the keys scroll: a move of the app's leaves what the learner reads where it is.
        if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
             reason == Qt::ShortcutFocusReason) &&
            scrolled(widget))
            keepInSight(widget);
    }

    static void laidOut(QWidget& widget);

    static void hiding(QWidget& widget) {
        if (widget.isWindow() || !holds(widget, QApplication::focusWidget()) || !widget.window()->isVisible())
            return;
        handOn(widget);
    }

    // Disabling the control holding the keyboard gives it to the next in the window's focus chain, or to
    // nobody: the rule places it instead.
    static void changed(QWidget* old, QWidget* now) {
        if (!old || old->isEnabled() || old->isWindow() || !old->window()->isVisible())
            return;
        QWidget* going = old;
        while (!going->parentWidget()->isWindow() && !going->parentWidget()->isEnabled())
            going = going->parentWidget();
        if (now && !going->window()->isAncestorOf(now))
            return;
        handOn(*going);
    }
};

// Gives a page's first control the keyboard once it shows and has one (see `PageChange`).
class PageFocus final : public QObject {
public:
    explicit PageFocus(QWidget& page) : QObject(&page), page_(page), held_(page.window()->focusWidget()) {
        waitingPages().emplace_back(&page);
        pagesToFocus.push_back(this);
        page.installEventFilter(this);
        later();
    }
    ~PageFocus() override { std::erase(pagesToFocus, this); }

    QWidget& page() const { return page_; }

    // Once the children that the change shows have shown (they show on the next turn, too).
    void later() {
        if (!asked_) {
            asked_ = true;
            QMetaObject::invokeMethod(this, &PageFocus::tryNow, Qt::QueuedConnection);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &page_ && event->type() == QEvent::Show)
            later();
        return false;
    }

private:

    void tryNow() {
        asked_ = false;
        std::erase(waitingPages(), QPointer<QWidget>(&page_));
        QWidget* focus = page_.window()->focusWidget();
        // The learner has put the keyboard somewhere else by now.
        if (focus && focus != held_.data() && focus->isVisible() && !holds(page_, focus) &&
            placedByLearner(*focus)) {
            done();
            return;
        }
        if (!page_.isVisible())
            return;
        QWidget* first = takesTab(page_) ? &page_ : firstControl(page_);
        if (!first)
            return;
        if (first != focus)
            first->setFocus(Qt::OtherFocusReason);
        done();
    }

    void done() {
        page_.removeEventFilter(this);
        std::erase(pagesToFocus, this);
        deleteLater();
    }

    QWidget& page_;
    QPointer<QWidget> held_;
    bool asked_ = false;
};

void FocusWatch::laidOut(QWidget& widget) {
    for (PageFocus* page : pagesToFocus)
        if (holds(page->page(), &widget))
            page->later();
}

} // namespace

void watchFocus() {
    static QPointer<FocusWatch> watch;
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance()); !watch && application)
        watch = new FocusWatch(*application);
}

PageChange::PageChange(QWidget& view) : view_(&view) {
    waitingPages().emplace_back(&view);
}

PageChange::~PageChange() {
    std::erase(waitingPages(), view_);
}

void PageChange::shows(QWidget& page) {
    new PageFocus(page);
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

FocusKeeper::FocusKeeper(QWidget& view) : view_(view), held_(QApplication::focusWidget()) {
    if (!holds(view, held_))
        held_ = nullptr;
    if (held_)
        place_ = readingPlace(view, *held_);
}

FocusKeeper::~FocusKeeper() {
    if (place_.empty() || holds(view_, QApplication::focusWidget()) || !view_.isVisible())
        return;
    // A retired control has left the window's focus chain, or is gone: where it stood tells what follows.
    if (QWidget* next = nearestControl(view_, place_, held_.data())) {
        moveTo(*next);
        keepInSight(*next);
        return;
    }
    view_.setFocus(Qt::OtherFocusReason);
}

} // namespace vesk
