#pragma once

// A button of ours (a direct QAbstractButton), pressed and toggled as Qt's own are: without a name of its own
// it reads as its text, else as the texts of its face's widgets; a key set with setAccessibleKey is its
// shortcut, its press action's key binding and, lacking a description, "Key: <key>".

#include <QAccessibleWidget>

class QAbstractButton;

namespace vesk {

class DrawnButtonAccessible final : public QAccessibleWidget {
public:
    explicit DrawnButtonAccessible(QAbstractButton* button);

    QAccessible::Role role() const override;
    QString text(QAccessible::Text kind) const override;
    QAccessible::State state() const override;
    QStringList actionNames() const override;
    QStringList keyBindingsForAction(const QString& action) const override;
    void doAction(const QString& action) override;

private:
    QAbstractButton* button() const;
};

} // namespace vesk
