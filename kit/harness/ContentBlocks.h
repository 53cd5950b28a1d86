#pragma once

// The free blocks of the "custom" widget: a union tagged by "kind" whose members carry the tag as their
// own first key.

#include "service/Coding.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk {

// A sentence in the language being learned, with its meaning and a word-by-word breakdown.
struct SayBlock {
    std::string say;
    std::optional<std::string> means;
    std::optional<std::vector<std::vector<std::string>>> words;

    static constexpr auto coding() {
        return record("SayBlock", tag("kind", "say"), field("say", &SayBlock::say),
                      field("means", &SayBlock::means), field("words", &SayBlock::words));
    }
    bool operator==(const SayBlock&) const = default;
};

// A paragraph of the tutor's prose.
struct TextBlock {
    std::string text;

    static constexpr auto coding() {
        return record("TextBlock", tag("kind", "text"), field("text", &TextBlock::text));
    }
    bool operator==(const TextBlock&) const = default;
};

// A table cell holding a note of the tutor.
struct NoteCell {
    std::string note;

    static constexpr auto coding() { return record("NoteCell", field("note", &NoteCell::note)); }
    bool operator==(const NoteCell&) const = default;
};

// A table cell: a bare string (text in the language being learned) or a note cell.
struct TableRowItem : std::variant<std::string, NoteCell> {
    using variant::variant;
    static constexpr std::string_view unionName = "RowItem";
    bool operator==(const TableRowItem&) const = default;
};

struct TableBlock {
    using RowItem = TableRowItem;

    std::vector<std::string> head;
    std::vector<std::vector<RowItem>> rows;

    static constexpr auto coding() {
        return record("TableBlock", tag("kind", "table"), field("head", &TableBlock::head),
                      field("rows", &TableBlock::rows));
    }
    bool operator==(const TableBlock&) const = default;
};

struct ListBlock {
    struct Item {
        std::string say;
        std::optional<std::string> means;
        std::optional<std::string> note;

        static constexpr auto coding() {
            return record("Item", field("say", &Item::say), field("means", &Item::means),
                          field("note", &Item::note));
        }
        bool operator==(const Item&) const = default;
    };

    std::optional<bool> ordered;
    std::vector<Item> items;

    static constexpr auto coding() {
        return record("ListBlock", tag("kind", "list"), field("ordered", &ListBlock::ordered),
                      field("items", &ListBlock::items));
    }
    bool operator==(const ListBlock&) const = default;
};

struct ImageBlock {
    std::string image;
    std::optional<std::string> say;
    std::optional<std::string> means;

    static constexpr auto coding() {
        return record("ImageBlock", tag("kind", "image"), field("image", &ImageBlock::image),
                      field("say", &ImageBlock::say), field("means", &ImageBlock::means));
    }
    bool operator==(const ImageBlock&) const = default;
};

struct Block : std::variant<SayBlock, TextBlock, TableBlock, ListBlock, ImageBlock> {
    using variant::variant;
    static constexpr std::string_view unionName = "Block";
    static constexpr std::string_view tagKey = "kind";
    bool operator==(const Block&) const = default;
};

} // namespace vesk
