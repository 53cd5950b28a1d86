#pragma once

// The front of the tutor engine: one tutor turn from the learner's ask to the stored reply, streamed as
// events, and the gloss preview of a selection. Made afresh for every turn and preview; it keeps no state
// of its own, so one turn never sees another's.

#include "engine/TurnRun.h"
#include "engine/TurnUpdate.h"
#include "harness/ChatSubject.h"
#include "harness/Harness.h"
#include "harness/props/GlossChunks.h"
#include "models/ModelProvider.h"
#include "platform/Channel.h"
#include "service/Account.h"
#include "service/Message.h"
#include "service/VeskAPI.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vesk {

class Engine {
public:
    Engine(std::shared_ptr<const VeskAPI> api, std::shared_ptr<const Harness> harness,
           std::shared_ptr<const ModelProvider> provider, Profile profile);

    // Runs the turn on a thread of its own and streams its events: started, the reply's wire and cards
    // events, then finished or failed. The stream ends with an error when opening or storing the turn fails,
    // and with Cancelled when the receiver went away first; a cancelled turn stores nothing. Never throws.
    Receiver<TurnUpdate> turn(ChatSubject subject, TurnStart start) const;

    // The turn's body; `emit` gets every event. Throws what ends the stream with an error.
    void runTurn(const ChatSubject& subject, TurnStart start, const TurnRun::Emit& emit,
                 std::stop_token stop) const;

    // One forced call of "show_gloss_chunks" for the selection. Throws ModelFailure with the engine's
    // texts, and the provider's errors unchanged.
    GlossChunks preview(const std::string& selection, const std::string& sentence,
                        const std::vector<std::string>& languages, std::stop_token stop = {}) const;

    const std::shared_ptr<const VeskAPI> api;
    const std::shared_ptr<const Harness> harness;
    const std::shared_ptr<const ModelProvider> provider;
    const Profile profile;

private:
    std::vector<std::vector<std::string>> libraryPaths(const ChatSubject& subject,
                                                       std::stop_token stop) const;
};

// The earlier turns for the model: each done tutor reply with its text and widget and card calls written
// as shown-records.
std::vector<Exchange> historyExchanges(const std::vector<Message>& messages, const Harness& harness);

// What the last tutor reply of the chat did to the bag, as a <cards_result> block; nothing when it made no
// readable card suggestion.
std::optional<std::string> cardsResultMarkup(const std::vector<Message>& messages);

// The bundled harness as a shared pointer that owns nothing.
std::shared_ptr<const Harness> bundledHarness();

} // namespace vesk
