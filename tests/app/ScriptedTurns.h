#pragma once

// A turn engine whose streams the test feeds by hand: each turn's start is recorded and gets a channel.

#include "engine/Engine.h"
#include "state/AppModel.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

struct ScriptedTurns {
    std::vector<TurnStart> starts;
    std::vector<std::shared_ptr<Channel<TurnUpdate>>> streams;
    std::optional<std::string> failure; // making the engine throws this

    void install(AppModel& app) {
        app.setTurnEngineMaker([this]() -> TurnEngine {
            if (failure)
                throw AppError(*failure);
            return [this](ChatSubject, TurnStart start) {
                starts.push_back(std::move(start));
                streams.push_back(std::make_shared<Channel<TurnUpdate>>());
                return Receiver<TurnUpdate>(streams.back());
            };
        });
    }
    Channel<TurnUpdate>& last() { return *streams.back(); }
    void play(const std::vector<TurnUpdate>& events, bool finish = true) {
        for (const auto& event : events)
            last().send(event);
        if (finish)
            last().finish();
    }
    void finishAll() {
        for (auto& stream : streams)
            stream->finish();
    }
};

} // namespace vesk::test
