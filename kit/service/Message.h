#pragma once

// Tutor turns and chat messages: the body that starts a turn and the service's answer, stored messages with
// their reply content, the chat's history and the body that stores the end of a reply.

#include "service/Anchor.h"
#include "service/Card.h"
#include "service/Coding.h"
#include "service/JSONValue.h"
#include "service/Material.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vesk {

// An exam question of the chat's material, by its id.
struct QuestionTarget {
    std::string question;

    static constexpr auto coding() {
        return record("QuestionTarget", field("question", &QuestionTarget::question));
    }
    bool operator==(const QuestionTarget&) const = default;
};

// A quiz widget: the tutor message that showed it and the widget's number within that reply, from 0.
struct QuizTarget {
    std::string message;
    std::int64_t tag = 0;

    static constexpr auto coding() {
        return record("QuizTarget", field("message", &QuizTarget::message), field("tag", &QuizTarget::tag));
    }
    bool operator==(const QuizTarget&) const = default;
};

// What an answer check answers. Untagged: an object with "question" is a question target whatever else it
// holds.
struct AnswerTarget : std::variant<QuestionTarget, QuizTarget> {
    using variant::variant;
    static constexpr std::string_view unionName = "AnswerTarget";

    bool operator==(const AnswerTarget&) const = default;
};

// The body of a new turn; only the fields that are set travel.
struct TurnStart {
    std::optional<std::string> action;
    std::optional<std::vector<Anchor>> anchors;
    std::optional<std::string> text;
    std::optional<AnswerTarget> target;
    std::optional<std::string> given;
    std::optional<bool> correct;
    std::optional<std::string> cacheKey;

    static constexpr auto coding() {
        using T = TurnStart;
        return record("TurnStart", field("action", &T::action), field("anchors", &T::anchors),
                      field("text", &T::text), field("target", &T::target), field("given", &T::given),
                      field("correct", &T::correct), field("cache_key", &T::cacheKey));
    }
    bool operator==(const TurnStart&) const = default;
};

// A piece of the tutor's prose.
struct TextPart {
    std::string text;

    static constexpr auto coding() {
        return record("TextPart", tag("type", "text"), field("text", &TextPart::text));
    }
    bool operator==(const TextPart&) const = default;
};

// One tool call of a reply. `input` and `result` are any JSON, null included; `error` is true for a failed
// call and absent for one that succeeded.
struct ToolPart {
    std::string id;
    std::string name;
    JSONValue input;
    JSONValue result;
    std::optional<bool> error;

    static constexpr auto coding() {
        return record("ToolPart", tag("type", "tool"), field("id", &ToolPart::id),
                      field("name", &ToolPart::name), field("input", &ToolPart::input),
                      field("result", &ToolPart::result), field("error", &ToolPart::error));
    }
    bool operator==(const ToolPart&) const = default;
};

struct ReplyPart : std::variant<TextPart, ToolPart> {
    using variant::variant;
    static constexpr std::string_view unionName = "ReplyPart";
    static constexpr std::string_view tagKey = "type";

    bool operator==(const ReplyPart&) const = default;
};

// The stored reply of a tutor message: the ask exactly as the tutor was given it, and the reply's parts.
struct TurnContent {
    std::string ask;
    std::vector<ReplyPart> parts;

    static constexpr auto coding() {
        return record("TurnContent", field("ask", &TurnContent::ask), field("parts", &TurnContent::parts));
    }
    bool operator==(const TurnContent&) const = default;
};

// One stored chat message.
struct Message {
    enum class Role { learner, tutor };
    enum class Status { streaming, done, failed };

    std::string id;
    Role role = Role::learner;
    std::optional<std::string> action;
    std::optional<std::vector<Anchor>> anchors;
    std::optional<std::string> text;
    std::optional<TurnContent> content;
    std::optional<std::vector<SuggestedCard>> cards;
    Status status = Status::done;
    std::optional<std::string> error;
    std::string at;

    static constexpr auto coding() {
        using M = Message;
        return record("Message", field("id", &M::id), field("role", &M::role), field("action", &M::action),
                      field("anchors", &M::anchors), field("text", &M::text), field("content", &M::content),
                      field("cards", &M::cards), field("status", &M::status), field("error", &M::error),
                      field("at", &M::at));
    }
    bool operator==(const Message&) const = default;
};

constexpr auto enumCases(Message::Role) {
    using enum Message::Role;
    return std::array<std::pair<Message::Role, std::string_view>, 2>{
        {{learner, "learner"}, {tutor, "tutor"}}};
}

constexpr auto enumCases(Message::Status) {
    using enum Message::Status;
    return std::array<std::pair<Message::Status, std::string_view>, 3>{
        {{streaming, "streaming"}, {done, "done"}, {failed, "failed"}}};
}

// The service's answer to a TurnStart. Without `tutor` the service starts no reply for this turn.
struct TurnStarted {
    Message learner;
    std::optional<Message> tutor;
    std::optional<AnswerResult> answer;
    std::optional<TurnContent> cached;
    std::vector<Message> history;
    std::vector<CardSummary> bag;

    static constexpr auto coding() {
        using T = TurnStarted;
        return record("TurnStarted", field("learner", &T::learner), field("tutor", &T::tutor),
                      field("answer", &T::answer), field("cached", &T::cached), field("history", &T::history),
                      field("bag", &T::bag));
    }
    bool operator==(const TurnStarted&) const = default;
};

// The messages of one chat, in the service's order.
struct History {
    std::vector<Message> messages;

    static constexpr auto coding() { return record("History", field("messages", &History::messages)); }
    bool operator==(const History&) const = default;
};

// The body that stores the end of a tutor reply. `cache` is true or absent, never false.
struct TurnFinish {
    enum class Status { done, failed };

    TurnContent content;
    Status status = Status::done;
    std::optional<std::string> error;
    std::optional<bool> cache;

    static constexpr auto coding() {
        return record("TurnFinish", field("content", &TurnFinish::content),
                      field("status", &TurnFinish::status), field("error", &TurnFinish::error),
                      field("cache", &TurnFinish::cache));
    }
    bool operator==(const TurnFinish&) const = default;
};

constexpr auto enumCases(TurnFinish::Status) {
    using enum TurnFinish::Status;
    return std::array<std::pair<TurnFinish::Status, std::string_view>, 2>{
        {{done, "done"}, {failed, "failed"}}};
}

} // namespace vesk
