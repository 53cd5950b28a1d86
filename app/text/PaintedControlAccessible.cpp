#include "text/PaintedControlAccessible.h"

#include "text/Accessibility.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>

namespace vesk {

namespace {

bool pressable(QAccessible::Role role) {
    return role == QAccessible::Button || role == QAccessible::CheckBox || role == QAccessible::Link ||
           role == QAccessible::PageTab;
}

// A click in the middle of the widget, as the mouse gives it.
void click(QWidget& widget) {
    const QPointF middle = QRectF(widget.rect()).center();
    for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, middle, widget.mapToGlobal(middle), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&widget, &event);
    }
}

} // namespace

PaintedControlAccessible::PaintedControlAccessible(QWidget* widget, QAccessible::Role role)
    : QAccessibleWidget(widget, role) {}

QString PaintedControlAccessible::text(QAccessible::Text kind) const {
    QString text = QAccessibleWidget::text(kind);
    if (kind == QAccessible::Name && text.isEmpty()) {
        // A label marked as a control (an alert line) reads as its own text.
        if (auto* label = qobject_cast<QLabel*>(widget()))
            text = label->text();
        else
            text = shownTexts(*widget());
    }
    return text;
}

QStringList PaintedControlAccessible::actionNames() const {
    if (pressable(role()))
        return {pressAction()};
    return QAccessibleWidget::actionNames();
}

void PaintedControlAccessible::doAction(const QString& action) {
    if (action == pressAction() && pressable(role()) && widget()->isEnabled())
        click(*widget());
    else
        QAccessibleWidget::doAction(action);
}

} // namespace vesk
