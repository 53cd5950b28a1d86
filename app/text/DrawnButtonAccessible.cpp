#include "text/DrawnButtonAccessible.h"

#include "text/Accessibility.h"

#include <QAbstractButton>

namespace vesk {

DrawnButtonAccessible::DrawnButtonAccessible(QAbstractButton* button)
    : QAccessibleWidget(button, QAccessible::Button) {}

QAbstractButton* DrawnButtonAccessible::button() const {
    return static_cast<QAbstractButton*>(widget());
}

QAccessible::Role DrawnButtonAccessible::role() const {
    if (!button()->isCheckable())
        return QAccessible::Button;
    return button()->autoExclusive() ? QAccessible::RadioButton : QAccessible::CheckBox;
}

QString DrawnButtonAccessible::text(QAccessible::Text kind) const {
    QString text = QAccessibleWidget::text(kind);
    if (kind == QAccessible::Name && text.isEmpty())
        text = button()->text().isEmpty() ? shownTexts(*button()) : button()->text();
    else if (kind == QAccessible::Accelerator)
        text = accessibleKey(*button());
    else if (kind == QAccessible::Description && text.isEmpty() && !accessibleKey(*button()).isEmpty())
        text = QStringLiteral("Key: ") + accessibleKey(*button());
    return text;
}

QAccessible::State DrawnButtonAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    if (button()->isCheckable()) {
        state.checkable = true;
        state.checked = button()->isChecked();
    }
    state.pressed = button()->isDown();
    return state;
}

QStringList DrawnButtonAccessible::actionNames() const {
    return {pressAction()};
}

QStringList DrawnButtonAccessible::keyBindingsForAction(const QString& action) const {
    const QString key = accessibleKey(*button());
    if (action != pressAction() || key.isEmpty())
        return {};
    return {key};
}

void DrawnButtonAccessible::doAction(const QString& action) {
    if (action == pressAction() && button()->isEnabled())
        button()->click();
}

} // namespace vesk
