#pragma once

// Tutor prose as attributed text: the prose in the system font, each «…» run (guillemets dropped) in the
// reading font, card references resolved; with the spans of the target-language runs.

#include "text/AttributedText.h"

#include <QColor>
#include <QString>

#include <vector>

namespace vesk {

class RefResolver;

struct NoteAttributed {
    AttributedText text;
    // The target-language runs in order, in UTF-16 offsets of `text`.
    std::vector<TextRange> spans;
};

NoteAttributed noteAttributedText(const QString& note, const QColor& color, const RefResolver* resolver);

} // namespace vesk
