#pragma once

// The symbol and tint that identify a widget kind, drawn in the widget's header.

#include "Theme.h"

#include "harness/ComponentProps.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <string_view>

namespace vesk {

struct WidgetMark {
    QString symbol;
    Theme::Tint tint;
    // The kind's title ("Exam task"): what the mark says, for a screen reader.
    QString title;

    bool operator==(const WidgetMark&) const = default;

    // The mark of the props' kind; nothing for "next".
    static std::optional<WidgetMark> forProps(const ComponentProps& props);
    // The mark of the kind at `index` in the case order of ComponentProps.
    static std::optional<WidgetMark> forKind(std::size_t index);
    // The title of a widget kind: its name with blanks for dashes and a capital first letter.
    static QString kindTitle(std::string_view widgetName);
};

} // namespace vesk
