// The tools that work against the service during a turn: filing and reading the material, looking up the
// bag and pictures, nominating pictures and suggesting cards.

#include "engine/TurnRun.h"
#include "engine/ValueCoding.h"
#include "harness/Wire.h"

#include <algorithm>

namespace vesk {

namespace {

// Refusals the model can correct go back to it; everything else ends the call.
template <class Call> auto atService(Call&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const APIError& error) {
        if ((error.status >= 400 && error.status <= 499) || error.status == 503)
            throw TurnRun::ToolInputError(error.message());
        throw;
    }
}

const JSONString* stringMember(const JSONValue& input, std::string_view key) {
    const JSONValue* member = input.member(key);
    return member ? member->stringValue() : nullptr;
}

std::optional<std::int64_t> integerMember(const JSONValue& input, std::string_view key) {
    const JSONValue* member = input.member(key);
    return member ? member->integerValue() : std::nullopt;
}

std::optional<std::vector<std::string>> stringsMember(const JSONValue& input, std::string_view key) {
    const JSONValue* member = input.member(key);
    if (!member || !member->isArray())
        return std::nullopt;
    std::vector<std::string> strings;
    for (const auto& element : *member->arrayValue())
        if (auto text = element.stringValue())
            strings.push_back(*text);
    return strings;
}

JSONValue stringArray(const std::vector<std::string>& strings) {
    JSONValue::Array array(strings.begin(), strings.end());
    return JSONValue(std::move(array));
}

JSONValue cardJSON(const CardSummary& card) {
    std::string strength = "known";
    if (!card.known)
        for (const auto& [state, name] : enumCases(CardSummary::State{}))
            if (state == card.state)
                strength = std::string(name);
    return JSONValue(JSONObject{{"id", card.id},
                                {"lang", card.lang},
                                {"kind", card.kind},
                                {"front", card.front},
                                {"back", card.back},
                                {"strength", strength},
                                {"seen", card.seen}});
}

JSONValue imageJSON(const Image& image) {
    std::string status;
    for (const auto& [state, name] : enumCases(Image::Status{}))
        if (state == image.status)
            status = std::string(name);
    JSONObject object{{"id", image.id},
                      {"title", image.title},
                      {"concept", image.concept_},
                      {"lang", image.lang},
                      {"topics", stringArray(image.topics)},
                      {"status", status}};
    if (image.text)
        object.set("text", *image.text);
    return JSONValue(std::move(object));
}

const Material* materialOf(const ChatSubject& subject) {
    return std::get_if<Material>(&subject);
}

} // namespace

JSONValue TurnRun::runServerTool(const std::string& name, const JSONValue& input, std::stop_token stop) {
    if (name == "describe_material")
        return describeMaterial(input, stop);
    if (name == "read_material")
        return readMaterial(input, stop);
    if (name == "search_bag")
        return searchBag(input, stop);
    if (name == "find_images")
        return findImages(input, stop);
    if (name == "nominate_image")
        return nominateImage(input, stop);
    if (name == "suggest_cards")
        return suggestCards(input, stop);
    throw ToolInputError("no tool named " + name);
}

JSONValue TurnRun::describeMaterial(const JSONValue& received, std::stop_token stop) {
    const Material* material = materialOf(subject_);
    if (!material)
        throw ToolInputError("describe_material needs a material chat");
    std::optional<std::vector<std::string>> languages = stringsMember(received, "languages");
    if (languages && languages->empty())
        throw ToolInputError("describe_material: languages needs at least one BCP 47 code");

    auto [input, notes] = awaitPictures(received, stop);
    MaterialPatch patch;
    patch.languages = languages;
    if (auto title = stringMember(input, "title"))
        patch.title = *title;
    if (auto level = stringMember(input, "level"))
        patch.level = *level;
    if (auto image = stringMember(input, "image"))
        patch.image = *image;
    patch.path = stringsMember(input, "path");

    Material updated = atService([&] { return api_->updateMaterial(material->id, patch, stop); });
    JSONObject result{{"title", updated.title}, {"languages", stringArray(updated.languages)}};
    if (updated.level)
        result.set("level", *updated.level);
    if (updated.image)
        result.set("image", *updated.image);
    if (!updated.path.empty())
        result.set("path", stringArray(updated.path));
    if (!notes.empty())
        result.set("pictures", stringArray(notes));
    return JSONValue(std::move(result));
}

JSONValue TurnRun::readMaterial(const JSONValue& input, std::stop_token stop) {
    const Material* material = materialOf(subject_);
    if (!material)
        throw ToolInputError("read_material needs a material chat");
    auto from = integerMember(input, "from");
    auto to = integerMember(input, "to");
    if (!from || !to)
        throw ToolInputError("read_material needs integer from and to");
    const JSONString* only = stringMember(input, "only");
    const bool untouched = only && *only == "untouched";
    return encodeValue(
        atService([&] { return api_->readSentences(material->id, *from, *to, untouched, stop); }));
}

JSONValue TurnRun::searchBag(const JSONValue& input, std::stop_token stop) {
    const JSONString* query = stringMember(input, "query");
    if (!query)
        throw ToolInputError("search_bag needs a query");
    std::int64_t limit = 10;
    if (auto n = integerMember(input, "limit"))
        limit = std::max<std::int64_t>(*n, 1);
    std::optional<std::string> lang;
    if (auto text = stringMember(input, "lang"))
        lang = *text;

    Bag bag = atService([&] { return api_->fetchCards(false, false, *query, std::nullopt, lang, stop); });
    const auto count = std::min<std::int64_t>({limit, 30, static_cast<std::int64_t>(bag.cards.size())});
    JSONValue::Array cards;
    for (std::int64_t i = 0; i < count; ++i)
        cards.push_back(cardJSON(bag.cards[static_cast<std::size_t>(i)]));
    return JSONValue(JSONObject{{"cards", JSONValue(std::move(cards))}});
}

JSONValue TurnRun::findImages(const JSONValue& input, std::stop_token stop) {
    const JSONString* query = stringMember(input, "query");
    const JSONString* lang = stringMember(input, "lang");
    if (!query || !lang)
        throw ToolInputError("find_images needs query and lang");
    ImageMatches matches = atService([&] { return api_->findImages(*query, *lang, stop); });
    JSONValue::Array images;
    for (const auto& image : matches.images)
        images.push_back(imageJSON(image));
    return JSONValue(JSONObject{{"images", JSONValue(std::move(images))}});
}

JSONValue TurnRun::nominateImage(const JSONValue& input, std::stop_token stop) {
    // Admitted calls count as running until they end, whatever the outcome.
    struct Ended {
        TurnRun& run;
        ~Ended() {
            std::lock_guard lock(run.mutex_);
            --run.nominating_;
        }
    } ended{*this};

    auto nomination = decodeValue<ImageNomination>(input);
    NominationResult outcome = atService([&] { return api_->nominateImage(nomination, stop); });
    if (auto accepted = std::get_if<NominationAccepted>(&outcome)) {
        {
            std::lock_guard lock(mutex_);
            ++drawn_;
        }
        attachPicture(nomination.concept_, accepted->image.id);
        return JSONValue(JSONObject{{"is", "accepted"}, {"image", imageJSON(accepted->image)}});
    }
    if (auto existing = std::get_if<NominationExisting>(&outcome)) {
        attachPicture(nomination.concept_, existing->image.id);
        return JSONValue(JSONObject{{"is", "existing"}, {"image", imageJSON(existing->image)}});
    }
    throw ToolInputError(jsonString(encodeValue(std::get<NominationUnmet>(outcome))));
}

JSONValue TurnRun::suggestCards(const JSONValue& received, std::stop_token stop) {
    try {
        decodeValue<SuggestCards>(received);
    } catch (const std::exception& error) {
        throw ToolInputError("suggest_cards input does not match its schema: " +
                             Wire::describeDecodingError(error));
    }
    auto [input, notes] = awaitPictures(received, stop);
    SuggestCards cards;
    try {
        cards = decodeValue<SuggestCards>(input);
    } catch (const std::exception& error) {
        throw ToolInputError("suggest_cards input does not match its schema: " +
                             Wire::describeDecodingError(error));
    }
    CardsApplied applied = atService([&] { return api_->applyCards(tutorID_, cards, stop); });
    {
        std::lock_guard lock(mutex_);
        emit_(TurnUpdate::Cards{cards, applied});
    }
    JSONValue result = encodeValue(applied);
    if (!notes.empty())
        result.objectValue()->set("pictures", stringArray(notes));
    return result;
}

} // namespace vesk
