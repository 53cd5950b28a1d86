#pragma once

// The events a running tutor turn streams to its chat: started first, then the reply's wire and cards
// events in the order the reply produced them, then at most one of finished and failed.

#include "harness/Wire.h"
#include "service/Card.h"
#include "service/Message.h"

#include <string>
#include <variant>

namespace vesk {

// The service opened the turn: its whole answer as received.
struct TurnStartedUpdate {
    TurnStarted started;
    bool operator==(const TurnStartedUpdate&) const = default;
};

// A piece of the reply: text, a widget opened, shown or rejected.
struct TurnWireUpdate {
    WireEvent event;
    bool operator==(const TurnWireUpdate&) const = default;
};

// The card operations of a suggest_cards call as sent to the service, and what the service applied.
struct TurnCardsUpdate {
    SuggestCards sent;
    CardsApplied applied;
    bool operator==(const TurnCardsUpdate&) const = default;
};

// The tutor message as the service stored it, done.
struct TurnFinishedUpdate {
    Message message;
    bool operator==(const TurnFinishedUpdate&) const = default;
};

// The turn failed; the text is the one stored with the tutor message.
struct TurnFailedUpdate {
    std::string text;
    bool operator==(const TurnFailedUpdate&) const = default;
};

struct TurnUpdate
    : std::variant<TurnStartedUpdate, TurnWireUpdate, TurnCardsUpdate, TurnFinishedUpdate, TurnFailedUpdate> {
    using Started = TurnStartedUpdate;
    using Wire = TurnWireUpdate;
    using Cards = TurnCardsUpdate;
    using Finished = TurnFinishedUpdate;
    using Failed = TurnFailedUpdate;

    using variant::variant;
    bool operator==(const TurnUpdate&) const = default;
};

} // namespace vesk
