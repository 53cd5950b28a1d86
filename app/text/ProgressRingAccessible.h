#pragma once

// The learning-progress ring read as a progress bar: its value the percentage it shows (0 to 100), its
// description its help text.

#include <QAccessibleWidget>

namespace vesk {

namespace Theme {
class ProgressRing;
}

class ProgressRingAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ProgressRingAccessible(Theme::ProgressRing* ring);

    void* interface_cast(QAccessible::InterfaceType type) override;

    QVariant currentValue() const override;
    // The ring shows what the learner knows: a screen reader cannot set it.
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }
};

} // namespace vesk
