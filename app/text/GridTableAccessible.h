#pragma once

// A widget laid out by a QGridLayout and marked with setAccessibleTable, read as a table of the widgets in
// its cells (GridCellAccessible): row 0 of the grid holds the column titles. Its cells cannot be selected.

#include <QAccessibleWidget>

class QGridLayout;

namespace vesk {

class GridTableAccessible final : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit GridTableAccessible(QWidget* table);

    // The grid of a table, or nullptr.
    static QGridLayout* gridOf(const QWidget* table);
    // The widget at a position of a table's grid (row 0: the titles), or nullptr.
    static QWidget* widgetAt(const QWidget* table, int row, int column);
    // The first data row of a table's grid.
    static int firstRowOf(const QWidget& table);
    // A cell reads as its accessible name, else its label's text, else the texts its widgets show.
    static QString cellName(const QWidget& cell);

    void* interface_cast(QAccessible::InterfaceType type) override;

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override;
    int rowCount() const override;
    int columnCount() const override;
    QString columnDescription(int column) const override;
    QString rowDescription(int) const override { return {}; }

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
};

} // namespace vesk
