#pragma once

// The symbol and tint that identify a widget kind, drawn in the widget's header.

#include "Theme.h"

#include "harness/ComponentProps.h"

#include <QString>

#include <cstddef>
#include <optional>

namespace vesk {

struct WidgetMark {
    QString symbol;
    Theme::Tint tint;

    bool operator==(const WidgetMark&) const = default;

    // The mark of the props' kind; nothing for "next".
    static std::optional<WidgetMark> forProps(const ComponentProps& props);
    // The mark of the kind at `index` in the case order of ComponentProps.
    static std::optional<WidgetMark> forKind(std::size_t index);
};

} // namespace vesk
