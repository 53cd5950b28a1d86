#include "text/GridTableAccessible.h"

#include "text/Accessibility.h"

#include <QGridLayout>
#include <QLabel>

#include <algorithm>

namespace vesk {

GridTableAccessible::GridTableAccessible(QWidget* table) : QAccessibleWidget(table, QAccessible::Table) {}

QGridLayout* GridTableAccessible::gridOf(const QWidget* table) {
    return table ? qobject_cast<QGridLayout*>(table->layout()) : nullptr;
}

QWidget* GridTableAccessible::widgetAt(const QWidget* table, int row, int column) {
    const QGridLayout* grid = gridOf(table);
    if (!grid || row < 0 || column < 0 || row >= grid->rowCount() || column >= grid->columnCount())
        return nullptr;
    const QLayoutItem* item = grid->itemAtPosition(row, column);
    return item ? item->widget() : nullptr;
}

int GridTableAccessible::firstRowOf(const QWidget& table) {
    return accessibleTableFirstRow(table).value_or(0);
}

QString GridTableAccessible::cellName(const QWidget& cell) {
    if (!cell.accessibleName().isEmpty())
        return cell.accessibleName();
    if (const auto* label = qobject_cast<const QLabel*>(&cell))
        return label->text();
    return shownTexts(cell);
}

void* GridTableAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TableInterface)
        return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessibleInterface* GridTableAccessible::cellAt(int row, int column) const {
    QWidget* cell = widgetAt(widget(), firstRowOf(*widget()) + row, column);
    return cell ? QAccessible::queryAccessibleInterface(cell) : nullptr;
}

int GridTableAccessible::rowCount() const {
    const QGridLayout* grid = gridOf(widget());
    return grid ? std::max(0, grid->rowCount() - firstRowOf(*widget())) : 0;
}

int GridTableAccessible::columnCount() const {
    const QGridLayout* grid = gridOf(widget());
    return grid ? grid->columnCount() : 0;
}

QString GridTableAccessible::columnDescription(int column) const {
    const QWidget* head = widgetAt(widget(), 0, column);
    return head ? cellName(*head) : QString();
}

} // namespace vesk
