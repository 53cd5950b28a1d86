#pragma once

// The inline Markdown of tutor prose: **bold** and __bold__, *italic* and _italic_, `code`, "# " headings
// (bold) and "- " or "* " list items (a bullet). Markers open before a non-blank and close after one, on
// the same line; an underscore inside a word is a letter. Card references are left whole.

#include "text/AttributedText.h"

#include <QString>

#include <vector>

namespace vesk {

struct ProseStyle {
    enum Kind { bold, italic, code };
    Kind kind;
    // In offsets of the text without its markers.
    TextRange range;
    bool operator==(const ProseStyle&) const = default;
};

struct ProseMarkdown {
    QString text;
    std::vector<ProseStyle> styles;
};

ProseMarkdown proseMarkdown(const QString& prose);

} // namespace vesk
