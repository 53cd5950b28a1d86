#pragma once

// The hosted model gateway: Messages API requests relayed to the configured upstream as they come, with
// the upstream's key (never the client's token), and each account's spend charged against its allowance.

#include "http/Router.h"

#include <optional>
#include <string_view>
#include <utility>

namespace vesk::server {

void addGatewayRoutes(Router& router);

// Where the value of the top-level "model" member lies in a JSON object's text (the last one when the key
// repeats); nullopt when there is none or it is not a string.
std::optional<std::pair<std::size_t, std::size_t>> modelValueSpan(std::string_view json);

} // namespace vesk::server
