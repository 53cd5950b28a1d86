#pragma once

// The reply model: the events a tutor reply streams to the chat while it is written, the blocks the chat
// shows for a stored reply, and the decoding of a widget call with its one-line error text.

#include "harness/ComponentProps.h"
#include "harness/Harness.h"
#include "service/JSONValue.h"
#include "service/Message.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk {

// A widget shown in a reply. `index` counts the reply's widgets that decoded, from 0; the live event and the
// stored reply's block carry the same number. `fold` is the call input's boolean "fold", no field of the
// props.
struct WidgetTag {
    std::int64_t index = 0;
    ComponentProps props;
    bool fold = false;
    bool operator==(const WidgetTag&) const = default;
};

// A piece of reply text.
struct ReplyText {
    std::string text;
    bool operator==(const ReplyText&) const = default;
};

// A widget call has begun; its input is still arriving.
struct WireTagOpen {
    std::string widget;
    bool operator==(const WireTagOpen&) const = default;
};

// A widget call failed; the model got `error` as the call's result.
struct WireTagError {
    std::string tag; // the widget name
    std::string error;
    std::string raw; // the input as JSON text with sorted keys, or empty when it cannot be written
    bool operator==(const WireTagError&) const = default;
};

// What the tutor engine streams to the chat while a reply is written.
struct WireEvent : std::variant<ReplyText, WireTagOpen, WidgetTag, WireTagError> {
    using Text = ReplyText; // appended to what came before
    using TagOpen = WireTagOpen;
    using Tag = WidgetTag;
    using TagError = WireTagError;

    using variant::variant;
    bool operator==(const WireEvent&) const = default;
    std::size_t hash() const;
};

// What the chat shows for a reply: runs of text and widgets.
struct ReplyBlock : std::variant<ReplyText, WidgetTag> {
    using Text = ReplyText;
    using Tag = WidgetTag;

    using variant::variant;
    bool operator==(const ReplyBlock&) const = default;
    std::size_t hash() const;
};

namespace Wire {

// A widget call that names no widget: "no widget named exam_task".
class WidgetError : public std::exception {
public:
    explicit WidgetError(std::string message) : message(std::move(message)) {}
    const char* what() const noexcept override { return message.c_str(); }

    std::string message;
};

// The props of a widget call; throws WidgetError for an unknown name and DecodingError for a bad input.
ComponentProps decodeWidget(std::string_view widget, const JSONValue& input);

// One line that says what in the input is wrong: "missing \"ask\" at the top",
// "wrong type at items.2.say: expected String", "unknown kind: Say at blocks.1.kind".
std::string describeDecodingError(const std::exception& error);

// The input's "fold" when it is a JSON boolean, else false.
bool foldFlag(const JSONValue& input);

// The blocks of a stored reply: text runs merged, widget parts and widget calls written into the text
// decoded and numbered. Never fails: what does not decode is left out and takes no number.
std::vector<ReplyBlock> replyBlocks(const std::vector<ReplyPart>& parts, const Harness& harness);
std::vector<ReplyBlock> replyBlocks(const TurnContent& content, const Harness& harness);

} // namespace Wire

} // namespace vesk

template <> struct std::hash<vesk::WireEvent> {
    std::size_t operator()(const vesk::WireEvent& e) const { return e.hash(); }
};

template <> struct std::hash<vesk::ReplyBlock> {
    std::size_t operator()(const vesk::ReplyBlock& b) const { return b.hash(); }
};
