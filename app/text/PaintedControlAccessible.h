#pragma once

// A control we draw ourselves, announced with the role it was given (setAccessibleRole). A pressable role
// takes Press, which clicks its middle as the mouse does. Without an accessible name it reads as the texts
// its child widgets show.

#include <QAccessibleWidget>

namespace vesk {

class PaintedControlAccessible final : public QAccessibleWidget {
public:
    PaintedControlAccessible(QWidget* widget, QAccessible::Role role);

    QString text(QAccessible::Text kind) const override;
    QStringList actionNames() const override;
    void doAction(const QString& action) override;
};

} // namespace vesk
