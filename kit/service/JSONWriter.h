#pragma once

#include "service/JSONValue.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vesk {

// Writes compact JSON text piece by piece, appending to a string: the writer of JSONValue trees and the
// record writer of Coding.h (`writeJSON`) both go through it. The string grows geometrically and never
// shrinks its capacity, so a string kept from one document to the next is reused.
class JSONWriter {
public:
    struct Options {
        bool escapeSlashes = true; // "/" as "\/", as the service writes
        bool repairUTF8 = false;   // ill-formed UTF-8 in texts replaced by U+FFFD on finish()
    };
    // jsonString's form, for models and tools.
    static constexpr Options plain{.escapeSlashes = false, .repairUTF8 = true};

    JSONWriter(std::string& out, Options options);
    // Trims the string to what was written (finish() has done so when it ran).
    ~JSONWriter() { out_.resize(written()); }
    JSONWriter(const JSONWriter&) = delete;
    JSONWriter& operator=(const JSONWriter&) = delete;

    void null() { put("null"); }
    void boolean(bool b) { b ? put("true") : put("false"); }
    void integer(std::int64_t n);
    // Whole numbers as integer digits, never as 1e+06 or 3.0. Throws EncodingError when not finite.
    void number(const JSONValue::Number& n);
    void number(double d) { number(JSONValue::Number{d}); }
    void string(std::string_view text);
    void value(const JSONValue& v);

    // Punctuation, or text known to be JSON already.
    void put(char c) {
        room(1);
        *p_++ = c;
    }
    void put(std::string_view text) {
        room(text.size());
        std::memcpy(p_, text.data(), text.size());
        p_ += text.size();
    }

    // Ends the text: trims the string and, when repairing, replaces ill-formed UTF-8 in what was written.
    // Writing may not go on after it.
    void finish();

private:
    std::size_t written() const { return static_cast<std::size_t>(p_ - out_.data()); }
    void room(std::size_t n) {
        if (static_cast<std::size_t>(end_ - p_) < n)
            grow(n);
    }
    void grow(std::size_t n);
    std::uint64_t specialBytes(std::uint64_t x) const;

    std::string& out_;
    std::size_t start_; // where this writer's text begins in out_
    bool escapeSlashes_;
    bool repairUTF8_;
    bool illFormed_ = false; // a text written so far was not well-formed UTF-8 (known when repairing)
    char* p_;
    char* end_;
};

} // namespace vesk
