#include "TurnFixtures.h"

#include "platform/Cancelled.h"

#include <fmt/format.h>

#include <condition_variable>

namespace vesk::test {

std::shared_ptr<const VeskAPI> scriptedAPI(const ScriptedServer& server) {
    return std::make_shared<const VeskAPI>(server.url("/api/"),
                                           [] { return std::optional<std::string>("tok"); });
}

Material testMaterial() {
    Material material;
    material.id = "m1";
    material.chat = "chat-m1";
    material.title = "Der Fuchs";
    material.path = {"Stories"};
    material.languages = {"de"};
    Passage passage;
    passage.id = "p1";
    passage.text = "Der Fuchs schläft. Er träumt.";
    passage.sentences = {{0, 18}, {19, 29}};
    material.passages = {passage};
    return material;
}

CardDetail testCard() {
    CardDetail detail;
    detail.card = bagCard(1);
    detail.chat = "chat-c1";
    return detail;
}

CardSummary bagCard(int n) {
    CardSummary card;
    card.id = fmt::format("c{}", n);
    card.lang = "de";
    card.kind = "word";
    card.key = fmt::format("wort{}", n);
    card.front = fmt::format("Wort {}", n);
    card.back = fmt::format("word {}", n);
    card.due = "2026-01-01T00:00:00Z";
    return card;
}

std::string imageID(int n) {
    return fmt::format("i_{:026d}", n);
}

Image testImage(std::string id, std::string concept_) {
    Image image;
    image.id = std::move(id);
    image.title = concept_;
    image.concept_ = std::move(concept_);
    image.lang = "nl";
    return image;
}

void EventLog::add(TurnUpdate update) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(update));
}

std::function<void(TurnUpdate)> EventLog::sink() {
    return [this](TurnUpdate update) { add(std::move(update)); };
}

std::vector<TurnUpdate> EventLog::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> EventLog::lines() const {
    std::vector<std::string> lines;
    for (const auto& event : events())
        lines.push_back(describe(event));
    return lines;
}

ScriptedProvider::ScriptedProvider(Script script, Forced forced)
    : script_(std::move(script)), forced_(std::move(forced)) {}

void ScriptedProvider::reply(const ModelTurn& turn, std::stop_token stop) const {
    {
        std::lock_guard lock(mutex_);
        ++replies_;
        last_ = turn;
    }
    script_(turn, stop);
}

JSONValue ScriptedProvider::forcedCall(const ForcedCall& call, std::stop_token stop) const {
    {
        std::lock_guard lock(mutex_);
        lastCall_ = call;
    }
    return forced_(call, stop);
}

int ScriptedProvider::replies() const {
    std::lock_guard lock(mutex_);
    return replies_;
}

ModelTurn ScriptedProvider::lastTurn() const {
    std::lock_guard lock(mutex_);
    return last_;
}

ForcedCall ScriptedProvider::lastCall() const {
    std::lock_guard lock(mutex_);
    return lastCall_;
}

void untilStopped(const ModelTurn& turn, std::stop_token stop) {
    turn.text("partial");
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait(lock, stop, [] { return false; });
    throw Cancelled();
}

std::vector<RecordedRequest> requestsTo(const ScriptedServer& server, std::string_view method,
                                        std::string_view pathPrefix) {
    std::vector<RecordedRequest> found;
    for (auto& request : server.requests())
        if (request.method == method && request.path.rfind(pathPrefix, 0) == 0)
            found.push_back(request);
    return found;
}

} // namespace vesk::test
