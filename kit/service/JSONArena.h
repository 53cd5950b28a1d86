#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

namespace vesk {

// Storage for the arrays, objects and long texts of one document being read: carved from large blocks in
// order, and given back all at once. The reader closes it when the document is read; containers that grow
// after that take their storage from the heap. Every allocator and text that refers to the arena holds it:
// the last one to go frees it, wherever its container went and on whichever thread.
class JSONArena {
public:
    // An open arena with one holder, the reader; its first block fits about expected bytes.
    static JSONArena* open(std::size_t expected);

    JSONArena(const JSONArena&) = delete;
    JSONArena& operator=(const JSONArena&) = delete;

    bool isOpen() const { return open_; }
    // Ends the carving; the blocks are put in address order for owns.
    void close();

    // While open, on the reading thread.
    void* allocate(std::size_t bytes) { return carve(bytes); }
    // Storage for the bytes of a text, while open.
    char* allocateText(std::size_t bytes) { return reinterpret_cast<char*>(carve(bytes)); }
    // The free end of the block being carved, where a text can be put together before it is kept, while
    // open; its room is a multiple of the alignment.
    char* scratch() const { return reinterpret_cast<char*>(next_); }
    std::size_t scratchRoom() const { return static_cast<std::size_t>(end_ - next_); }
    // Keeps the first bytes of the scratch, at most its room, as allocateText would have given them.
    void keepScratch(std::size_t bytes) { next_ += (bytes + alignment - 1) & ~(alignment - 1); }

    // Whether p lies in one of the arena's blocks, once it is closed.
    bool owns(const void* p) const;

    // How many arenas are alive in the process: documents, or parts of them, not yet let go.
    static std::size_t live();

    // While the arena is open only the reading thread can reach it, and counts without atomics.
    void hold() noexcept {
        if (open_)
            ++openHolders_;
        else
            holders_.fetch_add(1, std::memory_order_relaxed);
    }
    void release(std::size_t holds = 1) noexcept {
        if (open_)
            openHolders_ -= holds; // the reader holds it until it closes it
        else if (holders_.fetch_sub(holds, std::memory_order_acq_rel) == holds)
            delete this;
    }

private:
    static constexpr std::size_t alignment = 8;

    explicit JSONArena(std::size_t firstBlock);
    std::byte* carve(std::size_t bytes) {
        bytes = (bytes + alignment - 1) & ~(alignment - 1);
        if (static_cast<std::size_t>(end_ - next_) < bytes)
            return static_cast<std::byte*>(allocateInNewBlock(bytes));
        std::byte* p = next_;
        next_ += bytes;
        return p;
    }
    ~JSONArena();
    void* allocateInNewBlock(std::size_t bytes);

    struct Block {
        std::unique_ptr<std::byte[]> bytes;
        std::size_t size;
    };
    std::vector<Block> blocks_;
    std::byte* next_ = nullptr;
    std::byte* end_ = nullptr;
    std::size_t nextBlockSize_;
    std::size_t openHolders_ = 1; // the reader
    std::atomic<std::size_t> holders_{0};
    bool open_ = true;
};

// Allocates from an open arena, else from the heap. A copied container lives on the heap; a moved one
// keeps its allocator, and so its storage and the arena that holds it.
template <class T> class JSONAllocator {
public:
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using propagate_on_container_copy_assignment = std::false_type;
    using is_always_equal = std::false_type;

    JSONAllocator() noexcept = default;
    explicit JSONAllocator(JSONArena* arena) noexcept : arena_(arena) {
        if (arena_)
            arena_->hold();
    }
    JSONAllocator(const JSONAllocator& other) noexcept : JSONAllocator(other.arena_) {}
    template <class U> JSONAllocator(const JSONAllocator<U>& other) noexcept : JSONAllocator(other.arena()) {}
    JSONAllocator& operator=(const JSONAllocator& other) noexcept {
        if (other.arena_)
            other.arena_->hold();
        if (arena_)
            arena_->release();
        arena_ = other.arena_;
        return *this;
    }
    ~JSONAllocator() {
        if (arena_)
            arena_->release();
    }

    T* allocate(std::size_t n) {
        static_assert(alignof(T) <= 8);
        if (arena_ && arena_->isOpen())
            return static_cast<T*>(arena_->allocate(n * sizeof(T)));
        return std::allocator<T>().allocate(n);
    }
    // While the arena is open all this allocator gave came from it.
    void deallocate(T* p, std::size_t n) noexcept {
        if (!arena_ || (!arena_->isOpen() && !arena_->owns(p)))
            std::allocator<T>().deallocate(p, n);
    }

    JSONAllocator select_on_container_copy_construction() const { return {}; }
    JSONArena* arena() const { return arena_; }
    friend bool operator==(const JSONAllocator& a, const JSONAllocator& b) { return a.arena_ == b.arena_; }

private:
    JSONArena* arena_ = nullptr;
};

} // namespace vesk
