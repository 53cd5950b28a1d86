// The record decoders, as the service's replies reach them: what decodes writes back, decodes again equal
// with an equal hash, and writes the same text. The first byte chooses the record.

#include "FuzzTarget.h"

#include "service/Account.h"
#include "service/Action.h"
#include "service/Anchor.h"
#include "service/Card.h"
#include "service/Coding.h"
#include "service/Image.h"
#include "service/Material.h"
#include "service/Message.h"
#include "service/Place.h"

#include <array>

using namespace vesk;

namespace {

template <class T> void roundTrip(std::string_view bytes) {
    T value{};
    try {
        value = decodeJSON<T>(bytes);
    } catch (const DecodingError&) {
        return;
    }
    std::string written;
    try {
        written = encodeJSON(value);
    } catch (const EncodingError& error) {
        fuzz::fail("a decoded record does not encode: " + std::string(error.what()));
    }
    T again{};
    try {
        again = decodeJSON<T>(written);
    } catch (const DecodingError& error) {
        fuzz::fail("an encoded record does not decode: " + std::string(error.what()) + "\n" + written);
    }
    if (!(again == value))
        fuzz::fail("decode, encode, decode differs\n" + written);
    if (hashValue(again) != hashValue(value))
        fuzz::fail("equal records hash differently\n" + written);
    if (encodeJSON(again) != written)
        fuzz::fail("encoding is not stable\n" + written + "\n" + encodeJSON(again));
}

template <class... Records> constexpr auto checks() {
    return std::array{&roundTrip<Records>...};
}

// Appending keeps the saved corpus meaningful: its first byte picks by position.
constexpr auto records =
    checks<Library, Material, MaterialPatch, MaterialNew, AnswerResult, Digest, Account, AccountUsage,
           Profile, TokenResponse, ApiError, Action, GoalChoices, Anchor, CardOp, SuggestCards, CardsApplied,
           CardDetail, ReviewRequest, ReviewResponse, Image, ImageNomination, NominationResult,
           SpeechResponse, Settings, TurnStart, TurnStarted, Message, History, TurnFinish, ResolveResponse,
           CaptureRequest, CaptureResponse, SentencesRead, Bag, NextDue>();

} // namespace

VESK_FUZZ_TARGET(records) {
    fuzz::Choices choices(input);
    records[choices.byte() % records.size()](input);
}
