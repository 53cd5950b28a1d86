#pragma once

// What an answer turn answered: an exam question of the material or a quiz widget of an earlier reply,
// with the learner's words and the verdict. The check judges nothing itself: the verdict comes from the
// service or from the chat.

#include "engine/Selection.h"
#include "harness/ChatSubject.h"
#include "harness/ComponentProps.h"
#include "harness/Harness.h"
#include "service/Material.h"
#include "service/Message.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vesk {

// A widget of a stored tutor reply: its message, its index among the reply's widgets, its props.
struct AnsweredWidget {
    std::string message;
    std::int64_t tag = 0;
    ComponentProps props;
    bool operator==(const AnsweredWidget&) const = default;
};

struct Answer {
    struct Item : std::variant<Question, AnsweredWidget> {
        using variant::variant;
    };

    Item item;
    std::string given;
    std::optional<bool> correct;       // absent: not judged, left to the tutor
    std::optional<std::int64_t> right; // the right option's index, as the service gave it

    bool operator==(const Answer&) const = default;
};

// The answer of an answer turn, and the selections the rest of the turn uses.
struct AnswerCheck {
    Answer answer;
    std::vector<Selection> selections;
};

// Fetches a chat's messages (the service's history of that chat); its errors pass through the check.
using HistoryFetch = std::function<std::vector<Message>(const std::string& chatID)>;

// Finds what an answer turn answered and gathers the verdict: the service's (`started.answer`) before the
// chat's (`start.correct`). A quiz's message is looked up in `started.history`, and only when it is not
// there in the chat's messages, fetched once. Throws ModelFailure when the target cannot be resolved.
AnswerCheck checkAnswer(const TurnStart& start, const TurnStarted& started, const ChatSubject& subject,
                        std::vector<Selection> selections, const Harness& harness,
                        const HistoryFetch& fetchHistory);

// The answer part of the ask: what was answered, the learner's words and verdict, the right option's
// letter, the sentences of the selections and what the tutor is to do with it.
std::string answerMarkup(const Answer& answer, const std::vector<std::string>& sentences);

} // namespace vesk
