#pragma once

// Letting go of a view whose own code, or a child's, may still be running: a click whose handler changes
// what a parent shows. The view hides, leaves its parent (and with it every layout, child lookup and the
// accessibility tree of the parent) at once, and is deleted on the next turn of the event loop, or with its
// former parent if that goes first. A view is never deleted synchronously from code its own signal started. The
// keyboard, when the view holds it, goes on by the application's focus rule as the view hides
// (components/FocusOrder.h).

#include <QPointer>

#include <vector>

class QWidget;

namespace vesk {

// Nothing for none.
void retire(QWidget* view);

// Retires windows that have no parent to go with, and deletes those still waiting when it goes itself:
// an owner whose windows refer to its state keeps one.
class RetiredWindows {
public:
    RetiredWindows() = default;
    ~RetiredWindows();
    RetiredWindows(const RetiredWindows&) = delete;
    RetiredWindows& operator=(const RetiredWindows&) = delete;

    void retire(QWidget* window);

private:
    std::vector<QPointer<QWidget>> waiting_;
};

} // namespace vesk
