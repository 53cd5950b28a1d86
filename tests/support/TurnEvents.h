#pragma once

// A turn's events as short lines ("started", "text:Hallo", "tag:0", "cards:1", "failed:...") for tests.

#include "engine/TurnUpdate.h"
#include "platform/Channel.h"

#include <exception>
#include <string>
#include <vector>

namespace vesk::test {

std::string describe(const TurnUpdate& update);

// Everything a turn's stream gave until its end, and the error it ended with.
struct Drained {
    std::vector<TurnUpdate> events;
    std::exception_ptr error;

    std::vector<std::string> lines() const;
};

Drained drain(Receiver<TurnUpdate>& stream);

} // namespace vesk::test
