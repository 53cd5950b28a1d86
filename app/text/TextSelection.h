#pragma once

// A finished mouse selection in a SelectableText, as its owner receives it.

#include "text/AttributedText.h"

#include <QRect>
#include <QString>

namespace vesk {

struct TextSelection {
    // In UTF-16 code units of the shown text.
    TextRange range;
    // The selected source text without badges; not trimmed.
    QString text;
    // The selected glyphs in global coordinates.
    QRect bounds;
    // The content area of the text's window in global coordinates.
    QRect area;
};

} // namespace vesk
