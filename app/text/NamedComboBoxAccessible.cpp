#include "text/NamedComboBoxAccessible.h"

#include <QAbstractItemView>
#include <QComboBox>

namespace vesk {

NamedComboBoxAccessible::NamedComboBoxAccessible(QComboBox* combo)
    : QAccessibleWidget(combo, QAccessible::ComboBox) {}

QComboBox* NamedComboBoxAccessible::combo() const {
    return static_cast<QComboBox*>(widget());
}

QString NamedComboBoxAccessible::text(QAccessible::Text kind) const {
    switch (kind) {
    case QAccessible::Name:
        return combo()->accessibleName();
    case QAccessible::Value:
        return combo()->currentText();
    case QAccessible::Description: {
        QStringList parts{combo()->currentText()};
        if (!combo()->accessibleDescription().isEmpty())
            parts << combo()->accessibleDescription();
        else if (!combo()->toolTip().isEmpty())
            parts << combo()->toolTip();
        parts.removeAll(QString());
        return parts.join(QStringLiteral(", "));
    }
    default:
        return QAccessibleWidget::text(kind);
    }
}

QAccessible::State NamedComboBoxAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.expandable = true;
    state.expanded = combo()->view()->isVisible();
    return state;
}

QAccessibleInterface* NamedComboBoxAccessible::child(int index) const {
    return index == 0 ? QAccessible::queryAccessibleInterface(combo()->view()) : nullptr;
}

int NamedComboBoxAccessible::indexOfChild(const QAccessibleInterface* child) const {
    return child && child->object() == combo()->view() ? 0 : -1;
}

QStringList NamedComboBoxAccessible::actionNames() const {
    return {showMenuAction(), pressAction(), setFocusAction()};
}

void NamedComboBoxAccessible::doAction(const QString& action) {
    if (action == showMenuAction() || action == pressAction()) {
        if (combo()->view()->isVisible())
            combo()->hidePopup();
        else
            combo()->showPopup();
    } else {
        QAccessibleWidget::doAction(action);
    }
}

} // namespace vesk
