#include "service/Card.h"

#include "platform/UTF16.h"

namespace vesk {

std::optional<MarkedSpan> Example::markedSpan() const {
    if (!mark || mark->size() != 2)
        return std::nullopt;
    std::int64_t start = (*mark)[0];
    std::int64_t end = (*mark)[1];
    if (start < 0 || start >= end || end > static_cast<std::int64_t>(utf16::length(say)))
        return std::nullopt;
    return MarkedSpan{start, end};
}

} // namespace vesk
