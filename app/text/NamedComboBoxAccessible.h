#pragma once

// A pop-up picker named by the label beside it. Qt's own interface for a combo box names it by its current
// item on Linux, whatever name it was given; here the item is its value and its description.

#include <QAccessibleWidget>

class QComboBox;

namespace vesk {

class NamedComboBoxAccessible final : public QAccessibleWidget {
public:
    explicit NamedComboBoxAccessible(QComboBox* combo);

    QString text(QAccessible::Text kind) const override;
    QAccessible::State state() const override;
    // The list of items, as Qt's own interface has it.
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QStringList actionNames() const override;
    void doAction(const QString& action) override;

private:
    QComboBox* combo() const;
};

} // namespace vesk
