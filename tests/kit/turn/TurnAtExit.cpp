// Leaves main while a turn streams, as the application does when the learner closes the window mid-reply.
// Built with AddressSanitizer and UndefinedBehaviorSanitizer: the turn must not outlive the stream that owns
// it, nor touch what static destruction frees.

#include "TurnFixtures.h"

#include "engine/Engine.h"
#include "engine/ValueCoding.h"

#include <cstdio>

using namespace vesk;

int main() {
    test::ScriptedServer service;
    TurnStarted started;
    started.tutor = Message{};
    started.tutor->id = "tm1";
    started.tutor->role = Message::Role::tutor;
    started.tutor->status = Message::Status::streaming;
    service.route("POST", "/api/chats/*", test::Reply::json(encodeJSON(started)));

    auto provider = std::make_shared<test::ScriptedProvider>(test::untilStopped);
    Engine engine(test::scriptedAPI(service), bundledHarness(), provider, Profile{"en", "v", {}});
    auto stream = engine.turn(test::testMaterial(), TurnStart{.text = "Warum?"});
    auto first = stream.receive();
    if (!first || !std::holds_alternative<TurnUpdate::Started>(*first)) {
        std::fprintf(stderr, "the turn did not start\n");
        return 1;
    }
    return 0; // the stream goes first, then the engine and the service
}
