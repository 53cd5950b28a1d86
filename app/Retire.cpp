#include "Retire.h"

#include <QAccessible>
#include <QApplication>
#include <QWidget>

namespace vesk {

void retire(QWidget* view) {
    if (!view)
        return;
    // Holding the keyboard, it hands it on as it hides, by the application's focus rule.
    view->hide();
    if (QWidget* parent = view->parentWidget()) {
        // Told while the parent still holds it, a screen reader drops it from the parent's children now, not
        // when it is deleted with no parent left to name.
        QAccessibleEvent gone(view, QAccessible::ObjectDestroyed);
        QAccessible::updateAccessibility(&gone);
        // Leaving the parent takes the view out of the parent's layouts, which watch their children.
        view->setParent(nullptr);
        QObject::connect(parent, &QObject::destroyed, view, [view] { delete view; });
    }
    view->deleteLater();
}

RetiredWindows::~RetiredWindows() {
    for (const auto& window : waiting_)
        delete window.data();
}

void RetiredWindows::retire(QWidget* window) {
    if (!window)
        return;
    std::erase_if(waiting_, [](const QPointer<QWidget>& gone) { return !gone; });
    waiting_.emplace_back(window);
    vesk::retire(window);
}

} // namespace vesk
