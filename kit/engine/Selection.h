#pragma once

// What the learner points the tutor at, resolved to text: a span of a material's passage or a quotation
// from a chat message, with its sentence, its neighbours, the unit that holds it and its place.

#include "harness/Harness.h"
#include "service/Anchor.h"
#include "service/JSONValue.h"
#include "service/Material.h"
#include "service/Message.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace vesk {

// A closed range of numbers (global sentence numbers, or passage indices).
struct ClosedRange {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    bool operator==(const ClosedRange&) const = default;
};

// The paragraph of a passage around the selected sentences, as far as it is shown.
struct SelectionParagraph {
    std::string key; // passage id ":" index of the paragraph's first sentence in the passage
    ClosedRange sentences;
    std::optional<std::string> head;
    std::optional<std::string> tail;
    bool beforeInside = false;
    bool afterInside = false;
    bool operator==(const SelectionParagraph&) const = default;
};

// A whole unit written out: a widget's markup, a line of a tutor message, a learner message's texts.
struct SelectionPart {
    std::string text;
    bool operator==(const SelectionPart&) const = default;
};

struct SelectionMaterialPlace {
    ClosedRange sentences; // global, 1-based
    std::int64_t from = 0;
    std::int64_t to = 0;
    bool operator==(const SelectionMaterialPlace&) const = default;
};

struct SelectionChatPlace {
    std::string message;
    bool operator==(const SelectionChatPlace&) const = default;
};

struct Selection {
    using Paragraph = SelectionParagraph;
    using Part = SelectionPart;
    using MaterialPlace = SelectionMaterialPlace;
    using ChatPlace = SelectionChatPlace;
    struct Holder : std::variant<Paragraph, Part> {
        using variant::variant;
    };
    struct Place : std::variant<MaterialPlace, ChatPlace> {
        using variant::variant;
    };
    // One step of a path into a widget's JSON input: an object key or an array index.
    struct Step : std::variant<std::string, std::size_t> {
        using variant::variant;
    };

    std::string text;
    std::string sentence;
    std::optional<std::string> before;
    std::optional<std::string> after;
    std::optional<Holder> holder;
    Place place;

    bool operator==(const Selection&) const = default;
};

// One entry of a material's sentence list: its text (trimmed) and whether it ends a paragraph.
// Sentences are numbered from 1 across all passages in material order.
struct MaterialSentence {
    std::string text;
    bool paragraphEnd = false;
    bool operator==(const MaterialSentence&) const = default;
};

std::vector<MaterialSentence> materialSentences(const Material& material);

// The paragraphs of a passage as closed ranges of its sentence indices, covering every sentence: a gap
// between two sentences holding a line or paragraph break ends a paragraph.
std::vector<ClosedRange> paragraphRanges(const Passage& passage);

// The selection of a span of one passage, or none when the passage or an overlapping sentence is missing.
std::optional<Selection> passageSelection(const std::string& passageID, std::int64_t start, std::int64_t end,
                                          const Material& material);

// The selections of a turn's anchors, in anchor order. A passage anchor resolves only in a material (none
// for a card chat) and only when its passage and span are found; a message anchor always gives a selection,
// with the context of the quoted message when `messages` holds it.
std::vector<Selection> makeSelections(const std::vector<Anchor>& anchors, const Material* material,
                                      const std::vector<Message>& messages, const Harness& harness);

// The first path, depth first (object keys ascending, array elements in order), to a string that equals
// the quote (or contains it, when `containing`) once trimmed of whitespace and newlines.
std::optional<std::vector<Selection::Step>> findQuotePath(const std::string& quote, const JSONValue& value,
                                                          bool containing);

// "3" for a one-number range, "3-5" otherwise.
std::string rangeText(const ClosedRange& range);

// The markup of one selection. A paragraph written in full adds its key to `shownParagraphs`; one already
// there is only referred to.
std::string selectionMarkup(std::set<std::string>& shownParagraphs, const Selection& selection);

} // namespace vesk
