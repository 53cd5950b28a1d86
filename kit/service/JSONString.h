#pragma once

#include "service/JSONArena.h"

#include <cstddef>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>

namespace vesk {

// The text of a JSON string value: inside itself when short, else on the heap, or, when it was read from a
// document, in that document's arena, which it then holds, or still in the document's own bytes (a
// document read for one decoding). Copies of it live on the heap or inside. Reads as a std::string_view,
// and converts to a std::string.
class JSONString {
public:
    JSONString() noexcept { clear(); }
    explicit JSONString(std::string_view text) { assign(text, nullptr); }
    explicit JSONString(const char* text) : JSONString(std::string_view(text)) {}
    explicit JSONString(const std::string& text) : JSONString(std::string_view(text)) {}
    // Kept in arena, when it is open and the text too long to lie inside.
    JSONString(std::string_view text, JSONArena* arena) { assign(text, arena); }
    // Text too long to lie inside that already lies in storage of arena, which it then holds.
    struct Kept {};
    JSONString(std::string_view text, JSONArena* arena, Kept) noexcept : data_(text.data()), size_(text.size()) {
        arena_ = arena;
        arena->hold();
    }
    // Left where it is when too long to lie inside: text must outlive this string.
    struct Borrowing {};
    JSONString(std::string_view text, Borrowing) {
        if (text.size() <= insideCapacity) {
            assign(text, nullptr);
        } else {
            data_ = text.data();
            size_ = text.size();
            arena_ = borrowed();
        }
    }
    JSONString(const JSONString& other) : JSONString(other.view()) {}
    JSONString(JSONString&& other) noexcept { take(other); }
    JSONString& operator=(const JSONString& other) { return *this = other.view(); }
    JSONString& operator=(JSONString&& other) noexcept {
        if (this != &other) {
            letGo();
            take(other);
        }
        return *this;
    }
    // Text may lie in this one.
    JSONString& operator=(std::string_view text) {
        JSONString made(text);
        return *this = std::move(made);
    }
    ~JSONString() { letGo(); }

    const char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const char* begin() const noexcept { return data_; }
    const char* end() const noexcept { return data_ + size_; }
    std::string_view view() const noexcept { return {data_, size_}; }
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const { return std::string(view()); }

    // The arena that holds the text, if any.
    JSONArena* arena() const noexcept { return inside() || arena_ == borrowed() ? nullptr : arena_; }
    // Whether the text lies inside, owning nothing else.
    bool inside() const noexcept { return data_ == inside_; }
    // Whether the string owns its text alone: inside or on the heap.
    bool ownsText() const noexcept { return inside() || arena_ == nullptr; }

    friend bool operator==(const JSONString& a, const JSONString& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const JSONString& a, std::string_view b) noexcept { return a.view() == b; }
    friend std::string operator+(std::string_view a, const JSONString& b) {
        std::string joined(a);
        return joined.append(b.view());
    }
    friend std::string operator+(const JSONString& a, std::string_view b) {
        std::string joined(a.view());
        return joined.append(b);
    }

    static constexpr std::size_t insideCapacity = 16;

private:
    // Marks a text left in the bytes it was read from; never an arena's address.
    static JSONArena* borrowed() noexcept { return reinterpret_cast<JSONArena*>(alignof(JSONArena)); }

    void clear() noexcept {
        data_ = inside_;
        size_ = 0;
    }
    void assign(std::string_view text, JSONArena* arena);
    void take(JSONString& other) noexcept {
        size_ = other.size_;
        if (other.inside()) {
            std::memcpy(inside_, other.inside_, sizeof inside_);
            data_ = inside_;
        } else {
            data_ = other.data_;
            arena_ = other.arena_;
        }
        other.clear();
    }
    void letGo() noexcept {
        if (inside() || arena_ == borrowed())
            return;
        if (arena_)
            arena_->release();
        else
            delete[] data_;
    }

    // Inside, on the heap (arena_ null), in an arena, or borrowed.
    const char* data_;
    std::size_t size_;
    union {
        char inside_[insideCapacity];
        JSONArena* arena_;
    };
};

std::ostream& operator<<(std::ostream& out, const JSONString& text);

} // namespace vesk
