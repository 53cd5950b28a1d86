#pragma once

// Vectored writes that can stop part way.

#include <cstddef>

#include <sys/uio.h>

namespace vesk {

// Moves `next` and `count` past the `sent` bytes that a vectored write took.
inline void skipWritten(iovec*& next, std::size_t& count, std::size_t sent) {
    while (count > 0 && sent >= next->iov_len) {
        sent -= next->iov_len;
        ++next;
        --count;
    }
    if (count > 0) {
        next->iov_base = static_cast<char*>(next->iov_base) + sent;
        next->iov_len -= sent;
    }
}

} // namespace vesk
