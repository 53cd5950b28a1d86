#pragma once

// The built-in starter texts, compiled in from server/starters/<lang>.json.

#include "store/NewMaterial.h"

#include <string_view>
#include <utility>
#include <vector>

namespace vesk::server {

// (language, file text) of every starter file; generated at build time.
const std::vector<std::pair<std::string_view, std::string_view>>& starterFiles();

// The starter material for a primary language subtag, or nullptr when there is none.
const NewMaterial* starterFor(std::string_view lang);

} // namespace vesk::server
