#include "Retire.h"

#include <QWidget>

namespace vesk {

void retire(QWidget* view) {
    if (!view)
        return;
    // Holding the keyboard, it hands it on as it hides, by the application's focus rule.
    view->hide();
    if (QWidget* parent = view->parentWidget()) {
        // Leaving the parent takes the view out of the parent's layouts, which watch their children.
        view->setParent(nullptr);
        QObject::connect(parent, &QObject::destroyed, view, [view] { delete view; });
    }
    view->deleteLater();
}

} // namespace vesk
