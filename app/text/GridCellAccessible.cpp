#include "text/GridCellAccessible.h"

#include "text/Accessibility.h"
#include "text/GridTableAccessible.h"

#include <QGridLayout>

namespace vesk {

GridCellAccessible::GridCellAccessible(QWidget* cell, int row, int column)
    : QAccessibleWidget(cell, row == 0 ? QAccessible::ColumnHeader : QAccessible::Cell), row_(row),
      column_(column) {}

QAccessibleInterface* GridCellAccessible::make(QWidget& widget) {
    QWidget* table = widget.parentWidget();
    if (!table || !accessibleTableFirstRow(*table))
        return nullptr;
    QGridLayout* grid = GridTableAccessible::gridOf(table);
    const int index = grid ? grid->indexOf(&widget) : -1;
    if (index < 0)
        return nullptr;
    int row = 0, column = 0, rows = 0, columns = 0;
    grid->getItemPosition(index, &row, &column, &rows, &columns);
    if (row != 0 && row < GridTableAccessible::firstRowOf(*table))
        return nullptr;
    return new GridCellAccessible(&widget, row, column);
}

void* GridCellAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TableCellInterface && row_ > 0)
        return static_cast<QAccessibleTableCellInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString GridCellAccessible::text(QAccessible::Text kind) const {
    if (kind == QAccessible::Name)
        return GridTableAccessible::cellName(*widget());
    return QAccessibleWidget::text(kind);
}

QList<QAccessibleInterface*> GridCellAccessible::columnHeaderCells() const {
    QWidget* head = GridTableAccessible::widgetAt(widget()->parentWidget(), 0, column_);
    if (!head)
        return {};
    return {QAccessible::queryAccessibleInterface(head)};
}

int GridCellAccessible::rowIndex() const {
    const QWidget* table = widget()->parentWidget();
    return table ? row_ - GridTableAccessible::firstRowOf(*table) : -1;
}

QAccessibleInterface* GridCellAccessible::table() const {
    return QAccessible::queryAccessibleInterface(widget()->parentWidget());
}

} // namespace vesk
