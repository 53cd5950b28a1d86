#include "text/ProgressRingAccessible.h"

#include "Theme.h"

#include <cmath>

namespace vesk {

ProgressRingAccessible::ProgressRingAccessible(Theme::ProgressRing* ring)
    : QAccessibleWidget(ring, QAccessible::ProgressBar) {}

void* ProgressRingAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::ValueInterface)
        return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QVariant ProgressRingAccessible::currentValue() const {
    return static_cast<int>(std::lround(static_cast<const Theme::ProgressRing*>(widget())->shown() * 100));
}

} // namespace vesk
