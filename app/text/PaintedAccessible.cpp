#include "text/PaintedAccessible.h"

#include "text/SelectableText.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QApplication>
#include <QGridLayout>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>

#include <algorithm>

namespace vesk {

namespace {

constexpr const char* roleProperty = "veskAccessibleRole";
constexpr const char* keyProperty = "veskAccessibleKey";
constexpr const char* tableProperty = "veskAccessibleTableFirstRow";

// The key set for a control, as a screen reader names it ("E", "Space"), or an empty string.
QString keyOf(const QWidget& widget) {
    return widget.property(keyProperty).value<QKeySequence>().toString(QKeySequence::NativeText);
}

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
        else if (kind == QAccessible::Accelerator)
            text = keyOf(*button());
        else if (kind == QAccessible::Description && text.isEmpty() && !keyOf(*button()).isEmpty())
            text = QStringLiteral("Key: ") + keyOf(*button());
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
    QStringList keyBindingsForAction(const QString& action) const override {
        const QString key = keyOf(*button());
        if (action != pressAction() || key.isEmpty())
            return {};
        return {key};
    }
    void doAction(const QString& action) override {
        if (action == pressAction() && button()->isEnabled())
            button()->click();
    }
};

QGridLayout* gridOf(const QWidget* table) {
    return table ? qobject_cast<QGridLayout*>(table->layout()) : nullptr;
}

int firstRowOf(const QWidget& table) {
    return table.property(tableProperty).toInt();
}

// A widget laid out by a QGridLayout, read as a table of the widgets in its cells.
class GridTable final : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit GridTable(QWidget* table) : QAccessibleWidget(table, QAccessible::Table) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override {
        QWidget* cell = widgetAt(firstRowOf(*widget()) + row, column);
        return cell ? QAccessible::queryAccessibleInterface(cell) : nullptr;
    }
    int rowCount() const override {
        const QGridLayout* grid = gridOf(widget());
        return grid ? std::max(0, grid->rowCount() - firstRowOf(*widget())) : 0;
    }
    int columnCount() const override {
        const QGridLayout* grid = gridOf(widget());
        return grid ? grid->columnCount() : 0;
    }
    QString columnDescription(int column) const override {
        const QWidget* head = widgetAt(0, column);
        return head ? cellName(*head) : QString();
    }
    QString rowDescription(int) const override { return {}; }

    // The cells cannot be selected.
    int selectedCellCount() const override { return 0; }
    QList<QAccessibleInterface*> selectedCells() const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent*) override {}

    QWidget* widgetAt(int row, int column) const {
        const QGridLayout* grid = gridOf(widget());
        if (!grid || row < 0 || column < 0 || row >= grid->rowCount() || column >= grid->columnCount())
            return nullptr;
        const QLayoutItem* item = grid->itemAtPosition(row, column);
        return item ? item->widget() : nullptr;
    }

    // A cell reads as its label's text, else as the texts its widgets show.
    static QString cellName(const QWidget& cell) {
        if (!cell.accessibleName().isEmpty())
            return cell.accessibleName();
        if (const auto* label = qobject_cast<const QLabel*>(&cell))
            return label->text();
        return shownTexts(cell);
    }
};

// A widget in the grid of a table: a column title in row 0, else a cell of a data row.
class GridCell final : public QAccessibleWidget, public QAccessibleTableCellInterface {
public:
    GridCell(QWidget* cell, int row, int column)
        : QAccessibleWidget(cell, row == 0 ? QAccessible::ColumnHeader : QAccessible::Cell), row_(row),
          column_(column) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableCellInterface && row_ > 0)
            return static_cast<QAccessibleTableCellInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name)
            return GridTable::cellName(*widget());
        return QAccessibleWidget::text(kind);
    }

    bool isSelected() const override { return false; }
    QList<QAccessibleInterface*> columnHeaderCells() const override {
        QWidget* table = widget()->parentWidget();
        const QGridLayout* grid = gridOf(table);
        const QLayoutItem* head = grid ? grid->itemAtPosition(0, column_) : nullptr;
        if (!head || !head->widget())
            return {};
        return {QAccessible::queryAccessibleInterface(head->widget())};
    }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return column_; }
    int rowIndex() const override { return row_ - firstRowOf(*widget()->parentWidget()); }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override {
        return QAccessible::queryAccessibleInterface(widget()->parentWidget());
    }

private:
    int row_;
    int column_;
};

// The interface of a widget in a table's grid, or nullptr when it is neither a title nor a cell.
QAccessibleInterface* gridCell(QWidget& widget) {
    QWidget* table = widget.parentWidget();
    if (!table || !table->property(tableProperty).isValid())
        return nullptr;
    QGridLayout* grid = gridOf(table);
    const int index = grid ? grid->indexOf(&widget) : -1;
    if (index < 0)
        return nullptr;
    int row = 0, column = 0, rows = 0, columns = 0;
    grid->getItemPosition(index, &row, &column, &rows, &columns);
    if (row != 0 && row < firstRowOf(*table))
        return nullptr;
    return new GridCell(&widget, row, column);
}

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

void setAccessibleKey(QWidget& widget, const QKeySequence& key) {
    widget.setProperty(keyProperty, QVariant::fromValue(key));
}

void setAccessibleTable(QWidget& table, int firstRow) {
    table.setProperty(tableProperty, firstRow);
    // A widget told of a change before it stood in the grid (a label given its text) has its interface made
    // then, as a plain widget, whether accessibility is on or not: it is made again as a cell.
    const QGridLayout* grid = gridOf(&table);
    if (!grid)
        return;
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(QAccessible::queryAccessibleInterface(&table)));
    for (int i = 0; i < grid->count(); ++i)
        if (QWidget* cell = grid->itemAt(i)->widget())
            QAccessible::deleteAccessibleInterface(
                QAccessible::uniqueId(QAccessible::queryAccessibleInterface(cell)));
}

QAccessibleInterface* paintedAccessible(QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    if (widget->property(tableProperty).isValid())
        return new GridTable(widget);
    if (QAccessibleInterface* cell = gridCell(*widget))
        return cell;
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
