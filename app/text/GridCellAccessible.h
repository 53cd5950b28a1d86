#pragma once

// A widget in the grid of a table marked with setAccessibleTable: a column title in row 0, else a cell of a
// data row, read as GridTableAccessible::cellName.

#include <QAccessibleWidget>

namespace vesk {

class GridCellAccessible final : public QAccessibleWidget, public QAccessibleTableCellInterface {
public:
    GridCellAccessible(QWidget* cell, int row, int column);

    // The interface of a widget in a table's grid, or nullptr when it is neither a title nor a cell.
    static QAccessibleInterface* make(QWidget& widget);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text kind) const override;

    bool isSelected() const override { return false; }
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return column_; }
    int rowIndex() const override;
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override;

private:
    // The grid's row and column.
    int row_;
    int column_;
};

} // namespace vesk
