#pragma once

// A turn engine whose streams the test feeds by hand: each turn's start is recorded and gets a channel.

#include "AppModel.h"

#include <memory>
#include <vector>

namespace vesk::test {

struct ScriptedTurns {
    std::vector<TurnStart> starts;
    std::vector<std::shared_ptr<Channel<TurnUpdate>>> channels;

    void install(AppModel& app) {
        app.setTurnEngineMaker([this] {
            return [this](ChatSubject, TurnStart start) {
                starts.push_back(std::move(start));
                channels.push_back(std::make_shared<Channel<TurnUpdate>>());
                return Receiver<TurnUpdate>(channels.back());
            };
        });
    }
    Channel<TurnUpdate>& last() { return *channels.back(); }
};

} // namespace vesk::test
