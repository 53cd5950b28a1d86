#pragma once

// What a tutor chat is about, and the one rule that turns any failure into a line of text.

#include "service/Card.h"
#include "service/Coding.h"
#include "service/Material.h"

#include <array>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vesk {

// A material of the library or a card of the bag, as the service returned it. It has no JSON form.
struct ChatSubject : std::variant<Material, CardDetail> {
    // Read from JSON (the harness names the kinds a tool belongs to), never written.
    enum class Kind { material, card };

    using variant::variant;

    Kind kind() const { return index() == 0 ? Kind::material : Kind::card; }
    // The id of the subject's chat at the service, where its turns go.
    const std::string& chat() const;

    bool operator==(const ChatSubject&) const = default;
};

constexpr auto enumCases(ChatSubject::Kind) {
    using enum ChatSubject::Kind;
    return std::array<std::pair<ChatSubject::Kind, std::string_view>, 2>{
        {{material, "material"}, {card, "card"}}};
}

// The one line that describes an error: what() of a std::exception, unchanged. Errors that carry a text for
// the learner (an optional errorDescription) return it from what() whenever it is present, even when empty,
// and their default form otherwise, so that this rule gives exactly that text.
std::string errorMessage(const std::exception& error);
// The same for a caught error of any type; one that is no std::exception gives a fixed line.
std::string errorMessage(const std::exception_ptr& error);

// The line a view shows the learner: an APIError's detail when it has one, else its error, never the two
// joined; any other error as errorMessage gives it. Cancelled never reaches it.
std::string learnerMessage(const std::exception& error);
std::string learnerMessage(const std::exception_ptr& error);

} // namespace vesk
