#pragma once

// Documents of about 2 MB written straight as text, not by the project's writer: keys in the order their
// writers chose, numbers and escapes in the shapes other programs write. The same bytes on every run.

#include <string>

namespace corpus {

// A map's features: rings of coordinate pairs, in shortest form or fixed six decimals.
std::string coordinates();
// Records of numbers of every shape: integers near 2^53, 2^63 and 2^64, long mantissas, exponents both
// ways, subnormals, decimals beyond 19 digits; separators with spaces.
std::string numberShapes();
// Messages in many scripts with every character beyond ASCII escaped, emoji as surrogate pairs.
std::string unicodeEscapes();
// Logs and code: every short escape, control characters as \u escapes, escapes at both ends of long runs,
// and raw text of many scripts between them.
std::string shortEscapes();

} // namespace corpus
