#pragma once

// The learner's cards: bag rows, cards as a reply shows them, the card operations of a reply and what the
// service did with them, the bag, one card in detail, reviews, and a material's numbered sentences.

#include "service/Coding.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vesk {

// A card of the learner's bag. `kind` is open text: a few kinds have colours of their own, any other is
// shown.
struct CardSummary {
    enum class State { new_, learning, review, relearning };

    std::string id;
    std::string lang;
    std::string kind;
    std::string key;
    std::string front;
    std::string back;
    std::string due;
    State state = State::new_;
    std::int64_t seen = 0;
    bool hard = false;
    bool known = false;
    std::optional<std::string> image;

    static constexpr auto coding() {
        using C = CardSummary;
        return record("CardSummary", field("id", &C::id), field("lang", &C::lang), field("kind", &C::kind),
                      field("key", &C::key), field("front", &C::front), field("back", &C::back),
                      field("due", &C::due), field("state", &C::state), field("seen", &C::seen),
                      field("hard", &C::hard), field("known", &C::known), field("image", &C::image));
    }
    bool operator==(const CardSummary&) const = default;
};

// `new` is a keyword: the case is spelled new_ and travels as "new".
constexpr auto enumCases(CardSummary::State) {
    using enum CardSummary::State;
    return std::array<std::pair<CardSummary::State, std::string_view>, 4>{
        {{new_, "new"}, {learning, "learning"}, {review, "review"}, {relearning, "relearning"}}};
}

// A card as a tutor reply shows it.
struct SuggestedCard {
    std::string id;
    std::string kind;
    std::string front;
    std::string back;
    std::optional<std::string> image;

    static constexpr auto coding() {
        using C = SuggestedCard;
        return record("SuggestedCard", field("id", &C::id), field("kind", &C::kind),
                      field("front", &C::front), field("back", &C::back), field("image", &C::image));
    }
    bool operator==(const SuggestedCard&) const = default;
};

// A new card with the example it comes with; CardAdd and CardOffer travel in this form with their "op".
struct CardFields {
    std::string lang;
    std::string kind;
    std::string key;
    std::string front;
    std::string back;
    std::string example;
    std::optional<bool> hard;
    std::optional<std::string> image;

    static constexpr auto coding() {
        using C = CardFields;
        return record("CardFields", field("lang", &C::lang), field("kind", &C::kind), field("key", &C::key),
                      field("front", &C::front), field("back", &C::back), field("example", &C::example),
                      field("hard", &C::hard), field("image", &C::image));
    }
    bool operator==(const CardFields&) const = default;
};

// Puts a new card into the bag.
struct CardAdd {
    std::string lang;
    std::string kind;
    std::string key;
    std::string front;
    std::string back;
    std::string example;
    std::optional<bool> hard;
    std::optional<std::string> image;

    static constexpr auto coding() {
        using C = CardAdd;
        return record("CardAdd", tag("op", "add"), field("lang", &C::lang), field("kind", &C::kind),
                      field("key", &C::key), field("front", &C::front), field("back", &C::back),
                      field("example", &C::example), field("hard", &C::hard), field("image", &C::image));
    }
    bool operator==(const CardAdd&) const = default;
};

// A further example for a card already in the bag, and optionally its hard mark and picture.
struct CardUpdate {
    std::string id;
    std::string example;
    std::optional<bool> hard;
    std::optional<std::string> image;

    static constexpr auto coding() {
        using C = CardUpdate;
        return record("CardUpdate", tag("op", "update"), field("id", &C::id), field("example", &C::example),
                      field("hard", &C::hard), field("image", &C::image));
    }
    bool operator==(const CardUpdate&) const = default;
};

// A card shown to the learner without being added; accepting it adds it.
struct CardOffer {
    std::string lang;
    std::string kind;
    std::string key;
    std::string front;
    std::string back;
    std::string example;
    std::optional<bool> hard;
    std::optional<std::string> image;

    static constexpr auto coding() {
        using C = CardOffer;
        return record("CardOffer", tag("op", "offer"), field("lang", &C::lang), field("kind", &C::kind),
                      field("key", &C::key), field("front", &C::front), field("back", &C::back),
                      field("example", &C::example), field("hard", &C::hard), field("image", &C::image));
    }
    bool operator==(const CardOffer&) const = default;
};

struct CardOp : std::variant<CardAdd, CardUpdate, CardOffer> {
    using variant::variant;
    static constexpr std::string_view unionName = "CardOp";
    static constexpr std::string_view tagKey = "op";

    bool operator==(const CardOp&) const = default;
};

// The card operations of one tutor reply, in the tutor's order.
struct SuggestCards {
    std::vector<CardOp> cards;

    static constexpr auto coding() { return record("SuggestCards", field("cards", &SuggestCards::cards)); }
    bool operator==(const SuggestCards&) const = default;
};

// What the service did with a SuggestCards.
struct CardsApplied {
    std::vector<SuggestedCard> added;
    std::vector<std::string> updated;
    std::vector<std::string> offered;

    static constexpr auto coding() {
        return record("CardsApplied", field("added", &CardsApplied::added),
                      field("updated", &CardsApplied::updated), field("offered", &CardsApplied::offered));
    }
    bool operator==(const CardsApplied&) const = default;
};

// A sentence of a material, numbered across the material from 1.
struct NumberedSentence {
    std::int64_t n = 0;
    std::string say;
    bool touched = false;

    static constexpr auto coding() {
        return record("NumberedSentence", field("n", &NumberedSentence::n),
                      field("say", &NumberedSentence::say), field("touched", &NumberedSentence::touched));
    }
    bool operator==(const NumberedSentence&) const = default;
};

struct SentencesRead {
    std::vector<NumberedSentence> sentences;
    std::int64_t total = 0;

    static constexpr auto coding() {
        return record("SentencesRead", field("sentences", &SentencesRead::sentences),
                      field("total", &SentencesRead::total));
    }
    bool operator==(const SentencesRead&) const = default;
};

// The cards of one query of the bag, with the service's counts.
struct Bag {
    std::vector<CardSummary> cards;
    std::int64_t due = 0;
    std::int64_t hard = 0;
    std::int64_t all = 0;

    static constexpr auto coding() {
        return record("Bag", field("cards", &Bag::cards), field("due", &Bag::due), field("hard", &Bag::hard),
                      field("all", &Bag::all));
    }
    bool operator==(const Bag&) const = default;
};

struct MaterialRef {
    std::string id;
    std::string title;

    static constexpr auto coding() {
        return record("MaterialRef", field("id", &MaterialRef::id), field("title", &MaterialRef::title));
    }
    bool operator==(const MaterialRef&) const = default;
};

// The start and end of a marked stretch, in UTF-16 code units, end exclusive.
struct MarkedSpan {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool operator==(const MarkedSpan&) const = default;
};

// One example of a card. `mark` is kept as sent; markedSpan() is the stretch worth highlighting.
struct Example {
    std::string id;
    std::string say;
    std::optional<std::vector<std::int64_t>> mark;
    MaterialRef material;
    bool hard = false;
    std::string at;

    // The marked stretch when `mark` is exactly [start, end] with 0 <= start < end <= the UTF-16 length of
    // `say`.
    std::optional<MarkedSpan> markedSpan() const;

    static constexpr auto coding() {
        using E = Example;
        return record("Example", field("id", &E::id), field("say", &E::say), field("mark", &E::mark),
                      field("material", &E::material), field("hard", &E::hard), field("at", &E::at));
    }
    bool operator==(const Example&) const = default;
};

// When a card would next be due after each grade, as ISO 8601 texts.
struct NextDue {
    std::string again;
    std::string hard;
    std::string good;
    std::string easy;

    static constexpr auto coding() {
        return record("NextDue", field("again", &NextDue::again), field("hard", &NextDue::hard),
                      field("good", &NextDue::good), field("easy", &NextDue::easy));
    }
    bool operator==(const NextDue&) const = default;
};

// One card with its own chat, its examples and the due time each grade would give.
struct CardDetail {
    CardSummary card;
    std::string chat;
    std::vector<Example> examples;
    NextDue next;

    static constexpr auto coding() {
        return record("CardDetail", field("card", &CardDetail::card), field("chat", &CardDetail::chat),
                      field("examples", &CardDetail::examples), field("next", &CardDetail::next));
    }
    bool operator==(const CardDetail&) const = default;
};

// A review: 1 again, 2 hard, 3 good, 4 easy.
struct ReviewRequest {
    std::int64_t grade = 0;

    static constexpr auto coding() { return record("ReviewRequest", field("grade", &ReviewRequest::grade)); }
    bool operator==(const ReviewRequest&) const = default;
};

struct ReviewResponse {
    CardSummary card;

    static constexpr auto coding() { return record("ReviewResponse", field("card", &ReviewResponse::card)); }
    bool operator==(const ReviewResponse&) const = default;
};

} // namespace vesk
