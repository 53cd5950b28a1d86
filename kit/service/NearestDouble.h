#pragma once

#include <cstdint>
#include <optional>

namespace vesk {

// mantissa * 10^scale rounded to the nearest double (ties to even), infinite beyond the largest, from one or
// two products with a 128-bit power of five; nothing in the rare cases those cannot decide.
std::optional<double> nearestDouble(std::uint64_t mantissa, int scale);

} // namespace vesk
