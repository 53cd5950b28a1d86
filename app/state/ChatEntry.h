#pragma once

// The records of a chat's transcript: learner messages and tutor replies as shown, the folding of a reply's
// live events into its turn, the quoted selections waiting to be asked about, and the learner's answers to
// quiz widgets.

#include "harness/Harness.h"
#include "harness/Wire.h"
#include "service/Anchor.h"
#include "service/Card.h"
#include "service/Material.h"
#include "service/Message.h"

#include <QString>
#include <QStringList>

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vesk {

// A tutor reply as the chat shows it.
struct TutorTurn {
    std::vector<ReplyBlock> blocks;
    // The widget the tutor is writing now; none when no widget is being written.
    std::optional<std::string> openTag;
    // Cards this reply added to the bag.
    std::vector<SuggestedCard> cards;
    // Cards this reply offers without adding them.
    std::vector<CardOffer> offers;
    Message::Status status = Message::Status::streaming;
    std::optional<std::string> error;

    // The empty turn: a reply that has not produced anything yet.
    TutorTurn() = default;
    // The turn of a stored tutor message; its blocks come from `harness`.
    TutorTurn(const Message& message, const Harness& harness);

    // Folds one live reply event in; false when the turn stayed as it was.
    bool apply(const WireEvent& event);
    // Shows nothing: done, no open tag, no cards, and only blank text blocks (offers do not count).
    bool isEmpty() const;

    bool operator==(const TutorTurn&) const = default;
};

// The offers among a suggestion's card operations, in order.
std::vector<CardOffer> cardOffers(const SuggestCards& suggest);

// One row of the transcript: a learner message as stored, or a tutor reply as shown. The id is a stored
// message id, or a local "sent-"/"live-" id while a turn starts.
struct ChatEntry {
    std::string id;
    std::variant<Message, TutorTurn> kind;

    const Message* learner() const { return std::get_if<Message>(&kind); }
    const TutorTurn* tutor() const { return std::get_if<TutorTurn>(&kind); }
    bool operator==(const ChatEntry&) const = default;
};

// A quoted selection waiting to go with the learner's next question; the anchor says where the text sits.
struct ContextBubble {
    QString text;
    std::optional<Anchor> anchor;
    bool operator==(const ContextBubble&) const = default;
};

// A widget of a reply: the tutor message's id and the widget's index in that reply.
struct QuizKey {
    std::string message;
    std::int64_t tag = 0;
    auto operator<=>(const QuizKey&) const = default;
};

// What the learner answered to a quiz or exam widget, and the service's verdict once the answer's turn
// reported it (the kit's QuizAnswer is the props' correct answer).
struct GivenAnswer {
    QStringList parts;
    std::optional<AnswerResult> result;
    bool operator==(const GivenAnswer&) const = default;
};

} // namespace vesk
