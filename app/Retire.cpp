#include "Retire.h"

#include <QApplication>
#include <QWidget>

namespace vesk {

void retire(QWidget* view) {
    if (!view)
        return;
    // Given up first, the keyboard is not handed to the next control of the window as the view hides.
    if (QWidget* focus = QApplication::focusWidget(); focus && (focus == view || view->isAncestorOf(focus)))
        focus->clearFocus();
    view->hide();
    if (QWidget* parent = view->parentWidget()) {
        // Leaving the parent takes the view out of the parent's layouts, which watch their children.
        view->setParent(nullptr);
        QObject::connect(parent, &QObject::destroyed, view, [view] { delete view; });
    }
    view->deleteLater();
}

} // namespace vesk
