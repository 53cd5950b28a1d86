#include "harness/ChatSubject.h"
#include "RecordTesting.h"
#include "models/ModelError.h"
#include "models/ModelFailure.h"
#include "service/Action.h"
#include "service/VeskAPI.h"

#include <stdexcept>

using namespace vesk;
using namespace vesk::testing;

namespace {

// An error that carries an optional text for the learner, as the self-describing errors of the kit do.
class DescribedFailure : public std::exception {
public:
    DescribedFailure(std::optional<std::string> description, std::string defaultForm)
        : errorDescription(std::move(description)), defaultForm_(std::move(defaultForm)) {}
    const char* what() const noexcept override {
        return errorDescription ? errorDescription->c_str() : defaultForm_.c_str();
    }

    const std::optional<std::string> errorDescription;

private:
    std::string defaultForm_;
};

} // namespace

TEST(ChatSubject, KindAndChatOfEachCase) {
    Material material;
    material.id = "m_1";
    material.chat = "c_material";
    CardDetail card;
    card.card.id = "k_1";
    card.chat = "c_card";

    ChatSubject aboutMaterial = material;
    ChatSubject aboutCard = card;
    EXPECT_EQ(aboutMaterial.kind(), ChatSubject::Kind::material);
    EXPECT_EQ(aboutMaterial.chat(), "c_material");
    EXPECT_EQ(aboutCard.kind(), ChatSubject::Kind::card);
    EXPECT_EQ(aboutCard.chat(), "c_card");
    EXPECT_NE(aboutMaterial, aboutCard);
    EXPECT_EQ(aboutCard, ChatSubject(card));
}

TEST(ChatSubject, KindRawValues) {
    EXPECT_EQ(enumFromRaw<ChatSubject::Kind>("card"), ChatSubject::Kind::card);
    EXPECT_EQ(enumFromRaw<ChatSubject::Kind>("material"), ChatSubject::Kind::material);
    for (const char* raw : {"Card", "Material", "cards", ""})
        EXPECT_FALSE(enumFromRaw<ChatSubject::Kind>(raw)) << raw;
    EXPECT_EQ(allCases<ChatSubject::Kind>(),
              (std::vector{ChatSubject::Kind::material, ChatSubject::Kind::card}));

    EXPECT_EQ(decodeJSON<ChatSubject::Kind>(R"("card")"), ChatSubject::Kind::card);
    EXPECT_EQ(readFailure<ChatSubject::Kind>("1"), "wrong type at the top: expected String");
    EXPECT_EQ(readFailure<std::vector<ChatSubject::Kind>>(R"(["material","Card"])"),
              R"(unknown value "Card" at 1)");

    // The harness matches an action's `first` to a kind by their raw texts.
    for (auto kind : allCases<ChatSubject::Kind>())
        EXPECT_EQ(rawValue(*enumFromRaw<Action::First>(rawValue(kind))), rawValue(kind));
}

TEST(ErrorMessage, OneLineForAnyError) {
    struct Row {
        std::exception_ptr error;
        std::string expected;
    };
    const Row rows[] = {
        {std::make_exception_ptr(DescribedFailure("The service is down.", "DescribedFailure 1")),
         "The service is down."},
        {std::make_exception_ptr(DescribedFailure("", "DescribedFailure 2")), ""},
        {std::make_exception_ptr(DescribedFailure(std::nullopt, "DescribedFailure 3")), "DescribedFailure 3"},
        {std::make_exception_ptr(ModelFailure("the reply hit the token limit")),
         "the reply hit the token limit"},
        {std::make_exception_ptr(std::runtime_error("cannot read harness/tools.json")),
         "cannot read harness/tools.json"},
        {std::make_exception_ptr(DecodingError::keyNotFound({}, "ask")), R"(missing "ask" at the top)"},
        {std::make_exception_ptr(42), "an error of an unknown kind"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(errorMessage(row.error), row.expected);
        try {
            std::rethrow_exception(row.error);
        } catch (const std::exception& e) {
            EXPECT_EQ(errorMessage(e), row.expected);
        } catch (...) {
        }
    }
}

// What the learner reads of a failure: a service error's detail when it has one, else its error, never the
// two joined (errorMessage keeps the joined line for stored turns and the model); any other error its own.
TEST(LearnerMessage, DetailElseErrorNeverJoined) {
    struct Row {
        const char* name;
        std::exception_ptr error;
        std::string learner;
        std::string joined;
    };
    const Row rows[] = {
        {"service error with detail", std::make_exception_ptr(APIError(409, "conflict", "The card exists.")),
         "The card exists.", "conflict: The card exists."},
        {"service error without detail", std::make_exception_ptr(APIError(404, "not found")), "not found",
         "not found"},
        {"service error with empty detail", std::make_exception_ptr(APIError(400, "bad request", "")), "",
         "bad request: "},
        {"model error", std::make_exception_ptr(ModelError("model answered 401: bad key")),
         "model answered 401: bad key", "model answered 401: bad key"},
        {"model failure", std::make_exception_ptr(ModelFailure("the reply hit the token limit")),
         "the reply hit the token limit", "the reply hit the token limit"},
        {"plain std::exception", std::make_exception_ptr(std::runtime_error("disk full")), "disk full",
         "disk full"},
        {"no std::exception", std::make_exception_ptr(42), "an error of an unknown kind",
         "an error of an unknown kind"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(learnerMessage(row.error), row.learner) << row.name;
        EXPECT_EQ(errorMessage(row.error), row.joined) << row.name;
        try {
            std::rethrow_exception(row.error);
        } catch (const std::exception& e) {
            EXPECT_EQ(learnerMessage(e), row.learner) << row.name;
        } catch (...) {
        }
    }
}
