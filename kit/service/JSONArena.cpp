#include "service/JSONArena.h"

#include <algorithm>

namespace vesk {

namespace {
constexpr std::size_t smallestBlock = 1024;
constexpr std::size_t largestBlock = std::size_t{8} << 20;
std::atomic<std::size_t> liveArenas{0};
} // namespace

JSONArena* JSONArena::open(std::size_t expected) {
    return new JSONArena(std::clamp(expected, smallestBlock, largestBlock));
}

JSONArena::JSONArena(std::size_t firstBlock) : nextBlockSize_(firstBlock) {
    liveArenas.fetch_add(1, std::memory_order_relaxed);
}

JSONArena::~JSONArena() {
    liveArenas.fetch_sub(1, std::memory_order_relaxed);
}

std::size_t JSONArena::live() {
    return liveArenas.load(std::memory_order_relaxed);
}

void JSONArena::close() {
    std::sort(blocks_.begin(), blocks_.end(),
              [](const Block& a, const Block& b) { return a.bytes.get() < b.bytes.get(); });
    holders_.fetch_add(openHolders_, std::memory_order_relaxed);
    openHolders_ = 0;
    open_ = false;
}

bool JSONArena::owns(const void* p) const {
    auto* b = static_cast<const std::byte*>(p);
    auto after =
        std::upper_bound(blocks_.begin(), blocks_.end(), b,
                         [](const std::byte* x, const Block& block) { return x < block.bytes.get(); });
    if (after == blocks_.begin())
        return false;
    const Block& block = *(after - 1);
    return b < block.bytes.get() + block.size;
}

// Blocks double up to a bound, so that they stay few; a request of a quarter of that bound or more gets
// one of its own, and the block being carved stays in use.
void* JSONArena::allocateInNewBlock(std::size_t bytes) {
    if (bytes >= largestBlock / 4) {
        blocks_.push_back({std::make_unique_for_overwrite<std::byte[]>(bytes), bytes});
        return blocks_.back().bytes.get();
    }
    std::size_t size = (std::max(nextBlockSize_, bytes) + alignment - 1) & ~(alignment - 1);
    nextBlockSize_ = std::min(2 * nextBlockSize_, largestBlock);
    blocks_.push_back({std::make_unique_for_overwrite<std::byte[]>(size), size});
    next_ = blocks_.back().bytes.get() + bytes;
    end_ = blocks_.back().bytes.get() + size;
    return blocks_.back().bytes.get();
}

} // namespace vesk
