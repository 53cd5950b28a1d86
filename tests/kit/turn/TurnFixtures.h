#pragma once

// Shared pieces of the turn tests: a scripted service (a loopback server answering the routes a turn
// uses), a scripted provider that drives the engine's callbacks, subjects, and an event log.

#include "engine/TurnUpdate.h"
#include "harness/Harness.h"
#include "models/ModelProvider.h"
#include "service/JSONValue.h"
#include "service/Material.h"
#include "service/VeskAPI.h"
#include "support/ScriptedServer.h"
#include "support/TurnEvents.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vesk::test {

inline JSONValue J(std::string_view text) {
    return JSONValue::parse(text);
}

// The API of a scripted server, its base at "/api/".
std::shared_ptr<const VeskAPI> scriptedAPI(const ScriptedServer& server);

// Material "m1" in chat "chat-m1" with one passage, and the card "c1" in chat "chat-c1".
Material testMaterial();
CardDetail testCard();
CardSummary bagCard(int n);
Image testImage(std::string id, std::string concept_);
// "i_" and 26 characters built from n.
std::string imageID(int n);

// The events a turn emitted, safe to fill from any thread.
class EventLog {
public:
    void add(TurnUpdate update);
    std::function<void(TurnUpdate)> sink();
    std::vector<TurnUpdate> events() const;
    // One short line per event: "text:Hi", "open:quiz", "tag:0:fold", "error:quiz:<message>",
    // "cards:<added count>", "started", "finished", "failed:<text>".
    std::vector<std::string> lines() const;

private:
    mutable std::mutex mutex_;
    std::vector<TurnUpdate> events_;
};

// A provider that runs a script against the turn's callbacks and records what it was given.
class ScriptedProvider : public ModelProvider {
public:
    using Script = std::function<void(const ModelTurn&, std::stop_token)>;
    using Forced = std::function<JSONValue(const ForcedCall&, std::stop_token)>;

    explicit ScriptedProvider(Script script, Forced forced = {});
    void reply(const ModelTurn& turn, std::stop_token stop) const override;
    JSONValue forcedCall(const ForcedCall& call, std::stop_token stop) const override;

    int replies() const;
    ModelTurn lastTurn() const;
    ForcedCall lastCall() const;

private:
    Script script_;
    Forced forced_;
    mutable std::mutex mutex_;
    mutable int replies_ = 0;
    mutable ModelTurn last_;
    mutable ForcedCall lastCall_;
};

// A provider script that writes "partial", then waits for the turn's stop and throws Cancelled.
void untilStopped(const ModelTurn& turn, std::stop_token stop);

// The requests of a method and path prefix.
std::vector<RecordedRequest> requestsTo(const ScriptedServer& server, std::string_view method,
                                        std::string_view pathPrefix);

} // namespace vesk::test
