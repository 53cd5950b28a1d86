#pragma once

// What a learner's request points at: a span of a passage, or a quotation from a chat message.

#include "service/Coding.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace vesk {

// A span of one passage's text in UTF-16 code units, end exclusive. Nothing checks start <= end or the
// bounds: an anchor is kept as sent, and whoever recovers its text guards itself.
struct PassageAnchor {
    std::string id;
    std::int64_t start = 0;
    std::int64_t end = 0;

    static constexpr auto coding() {
        return record("PassageAnchor", tag("in", "passage"), field("id", &PassageAnchor::id),
                      field("start", &PassageAnchor::start), field("end", &PassageAnchor::end));
    }
    bool operator==(const PassageAnchor&) const = default;
};

// A quotation from a chat message; `say` holds the target-language words that go with it.
struct MessageAnchor {
    std::string id;
    std::string text;
    std::string say;

    static constexpr auto coding() {
        return record("MessageAnchor", tag("in", "message"), field("id", &MessageAnchor::id),
                      field("text", &MessageAnchor::text), field("say", &MessageAnchor::say));
    }
    bool operator==(const MessageAnchor&) const = default;
};

struct Anchor : std::variant<PassageAnchor, MessageAnchor> {
    using variant::variant;
    static constexpr std::string_view unionName = "Anchor";
    static constexpr std::string_view tagKey = "in";

    bool operator==(const Anchor&) const = default;
};

} // namespace vesk
