#include "service/JSONArena.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vesk {

namespace {
constexpr std::size_t smallestBlock = 1024;
constexpr std::size_t largestBlock = std::size_t{8} << 20;
std::atomic<std::size_t> liveArenas{0};

// Giving tens of megabytes back to the kernel takes milliseconds, and holds the process's address space
// while it does. The thread that let go of a large document (a reply's finish, a closed view) hands its
// blocks here, and they go a moment later, once the work around that has finished.
constexpr std::size_t deferredBytes = std::size_t{4} << 20;
constexpr auto releaseDelay = std::chrono::milliseconds(100);

std::atomic<bool> releaserGone{false};

class BlockReleaser {
public:
    using Blocks = std::vector<std::unique_ptr<std::byte[]>>;

    // False once the releaser is gone (the process is ending): the caller frees the blocks itself.
    static bool take(Blocks& blocks) {
        if (releaserGone.load(std::memory_order_acquire))
            return false;
        try {
            static BlockReleaser releaser;
            releaser.put(blocks);
            return true;
        } catch (...) { // no thread to be had: free in place
            return false;
        }
    }

    ~BlockReleaser() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_one();
        thread_.join();
        releaserGone.store(true, std::memory_order_release);
    }

private:
    BlockReleaser() : thread_([this] { run(); }) {}

    using Clock = std::chrono::steady_clock;

    void put(Blocks& blocks) {
        {
            std::lock_guard lock(mutex_);
            for (auto& block : blocks)
                queue_.push_back({std::move(block), Clock::now() + releaseDelay});
        }
        ready_.notify_one();
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (!stopping_ && ready_.wait_until(lock, queue_.front().due, [this] { return stopping_; }))
                continue;
            std::size_t due = 0;
            while (due < queue_.size() && (stopping_ || queue_[due].due <= Clock::now()))
                ++due;
            std::vector<Pending> freeing(std::make_move_iterator(queue_.begin()),
                                         std::make_move_iterator(queue_.begin() + due));
            queue_.erase(queue_.begin(), queue_.begin() + due);
            lock.unlock();
            freeing.clear();
            lock.lock();
            if (stopping_ && queue_.empty())
                return;
        }
    }

    struct Pending {
        std::unique_ptr<std::byte[]> bytes;
        Clock::time_point due;
    };

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Pending> queue_;
    bool stopping_ = false;
    std::thread thread_;
};
} // namespace

JSONArena* JSONArena::open(std::size_t expected) {
    return new JSONArena(std::clamp(expected, smallestBlock, largestBlock));
}

JSONArena::JSONArena(std::size_t firstBlock) : nextBlockSize_(firstBlock) {
    liveArenas.fetch_add(1, std::memory_order_relaxed);
}

JSONArena::~JSONArena() {
    liveArenas.fetch_sub(1, std::memory_order_relaxed);
    std::size_t bytes = 0;
    for (const auto& block : blocks_)
        bytes += block.size;
    if (bytes < deferredBytes)
        return;
    BlockReleaser::Blocks blocks;
    blocks.reserve(blocks_.size());
    for (auto& block : blocks_)
        blocks.push_back(std::move(block.bytes));
    if (!BlockReleaser::take(blocks))
        blocks.clear();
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
