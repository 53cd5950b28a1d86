#include "text/PaintedAccessible.h"

#include "text/SelectableText.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>

namespace vesk {

namespace {

constexpr const char* roleProperty = "veskAccessibleRole";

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

// The texts a widget shows through its labels and text views, in order.
QString shownTexts(const QWidget& widget) {
    QStringList texts;
    for (QWidget* child : widget.findChildren<QWidget*>()) {
        if (child->isHidden())
            continue;
        if (auto* label = qobject_cast<QLabel*>(child); label && !label->text().isEmpty())
            texts << label->text();
        else if (auto* view = qobject_cast<SelectableText*>(child);
                 view && !view->text().plainText().isEmpty())
            texts << view->text().plainText();
    }
    return texts.join(QLatin1Char(' ')).simplified();
}

class PaintedControl final : public QAccessibleWidget {
public:
    PaintedControl(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QString text(QAccessible::Text kind) const override {
        QString text = QAccessibleWidget::text(kind);
        if (kind == QAccessible::Name && text.isEmpty())
            text = shownTexts(*widget());
        return text;
    }
    QStringList actionNames() const override {
        if (pressable(role()))
            return {pressAction()};
        return QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == pressAction() && pressable(role()) && widget()->isEnabled())
            click(*widget());
        else
            QAccessibleWidget::doAction(action);
    }
};

// A button we draw: without a name of its own it reads as its text, else as the texts of its face's widgets.
class DrawnButton final : public QAccessibleWidget {
public:
    explicit DrawnButton(QAbstractButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }

    QAccessible::Role role() const override {
        if (!button()->isCheckable())
            return QAccessible::Button;
        return button()->autoExclusive() ? QAccessible::RadioButton : QAccessible::CheckBox;
    }
    QString text(QAccessible::Text kind) const override {
        QString text = QAccessibleWidget::text(kind);
        if (kind == QAccessible::Name && text.isEmpty())
            text = button()->text().isEmpty() ? shownTexts(*button()) : button()->text();
        return text;
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (button()->isCheckable()) {
            state.checkable = true;
            state.checked = button()->isChecked();
        }
        state.pressed = button()->isDown();
        return state;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        if (action == pressAction() && button()->isEnabled())
            button()->click();
    }
};

// A pop-up picker named by the label beside it. Qt's own interface for a combo box names it by its current
// item on Linux, whatever name it was given; here the item is its value and its description.
class NamedComboBox final : public QAccessibleWidget {
public:
    explicit NamedComboBox(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}

    QComboBox* combo() const { return static_cast<QComboBox*>(widget()); }

    QString text(QAccessible::Text kind) const override {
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
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = combo()->view()->isVisible();
        return state;
    }
    // The list of items, as Qt's own interface has it.
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? QAccessible::queryAccessibleInterface(combo()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && child->object() == combo()->view() ? 0 : -1;
    }
    QStringList actionNames() const override { return {showMenuAction(), pressAction(), setFocusAction()}; }
    void doAction(const QString& action) override {
        if (action == showMenuAction() || action == pressAction()) {
            if (combo()->view()->isVisible())
                combo()->hidePopup();
            else
                combo()->showPopup();
        } else {
            QAccessibleWidget::doAction(action);
        }
    }
};

} // namespace

void setAccessibleRole(QWidget& widget, QAccessible::Role role) {
    widget.setProperty(roleProperty, static_cast<int>(role));
}

QAccessibleInterface* paintedAccessible(QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    if (const QVariant role = widget->property(roleProperty); role.isValid())
        return new PaintedControl(widget, static_cast<QAccessible::Role>(role.toInt()));
    if (auto* combo = qobject_cast<QComboBox*>(widget);
        combo && !combo->isEditable() && !combo->accessibleName().isEmpty())
        return new NamedComboBox(combo);
    // Qt's own buttons (push, tool, check) and ours built on them keep Qt's interface.
    if (auto* button = qobject_cast<QAbstractButton*>(widget);
        button && button->metaObject()->superClass() == &QAbstractButton::staticMetaObject &&
        QLatin1String(button->metaObject()->className()).startsWith(QLatin1String("vesk::")))
        return new DrawnButton(button);
    return nullptr;
}

} // namespace vesk
