#pragma once

#include "service/JSONArena.h"
#include "service/JSONString.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vesk {

class JSONValue;
class JSONReader;

// A JSON object: each key once, kept in ascending byte order of the keys.
class JSONObject {
public:
    using Member = std::pair<std::string, JSONValue>;
    using Members = std::vector<Member, JSONAllocator<Member>>;
    using const_iterator = Members::const_iterator;
    using iterator = Members::iterator;

    JSONObject() = default;
    JSONObject(std::initializer_list<Member> members);
    // Empty, its members to be stored by allocator.
    explicit JSONObject(const JSONAllocator<Member>& allocator); // defined below, where JSONValue is complete

    const JSONValue* find(std::string_view key) const;
    JSONValue* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Inserts or replaces.
    void set(std::string key, JSONValue value);
    JSONValue& operator[](std::string_view key);
    bool erase(std::string_view key);

    std::size_t size() const; // defined below, where JSONValue is complete
    bool empty() const;
    const_iterator begin() const { return members_.begin(); }
    const_iterator end() const { return members_.end(); }
    iterator begin() { return members_.begin(); }
    iterator end() { return members_.end(); }

    bool operator==(const JSONObject& other) const;

    // For readers that build many members: append freely, then normalize once (sort, last key wins).
    Members& unsortedMembers() { return members_; }
    void normalize();

private:
    Members members_;
};

// A JSON value of any shape. Numbers are doubles; there is no integer case. A number that was read
// or built as a whole 64-bit integer also keeps that integer, so that integer fields beyond 2^53 read
// and write exactly; equality and hashing still see only the double.
class JSONValue {
public:
    enum class Kind : std::uint8_t { null, boolean, number, string, array, object };
    // Arrays and objects that were read keep their storage in the arena of their document.
    using Array = std::vector<JSONValue, JSONAllocator<JSONValue>>;
    using Object = JSONObject;

    // How a number is held. The constructors keep value and integer in step; the reader alone sets
    // beyondIntegers.
    struct Number {
        double value = 0;
        std::int64_t integer = 0;
        bool isInteger = false;      // integer holds the exact value
        bool beyondIntegers = false; // written as a whole number outside the signed 64-bit range
        bool operator==(const Number& other) const { return value == other.value; }
    };

    JSONValue() noexcept {}
    JSONValue(std::nullptr_t) noexcept {}
    JSONValue(bool b) noexcept : kind_(Kind::boolean) { p_.boolean = b; }
    JSONValue(double d) noexcept : JSONValue(Number{d}) {}
    JSONValue(int n) noexcept : JSONValue(integer(n)) {}
    JSONValue(long n) noexcept : JSONValue(integer(n)) {}
    JSONValue(long long n) noexcept : JSONValue(integer(n)) {}
    JSONValue(unsigned n) noexcept : JSONValue(integer(n)) {}
    JSONValue(unsigned long n) noexcept : JSONValue(unsigned64(n)) {}
    JSONValue(unsigned long long n) noexcept : JSONValue(unsigned64(n)) {}
    explicit JSONValue(Number n) noexcept : kind_(Kind::number) { new (&p_.number) Number(n); }
    JSONValue(const std::string& s) : JSONValue(std::string_view(s)) {}
    JSONValue(std::string_view s) : kind_(Kind::string) { new (&p_.string) JSONString(s); }
    JSONValue(JSONString s) noexcept : kind_(Kind::string) { new (&p_.string) JSONString(std::move(s)); }
    JSONValue(const char* s) : JSONValue(std::string_view(s)) {}
    JSONValue(Array a) noexcept : kind_(Kind::array) { new (&p_.array) Array(std::move(a)); }
    JSONValue(std::vector<JSONValue> a)
        : JSONValue(Array(std::make_move_iterator(a.begin()), std::make_move_iterator(a.end()))) {}
    JSONValue(Object o) noexcept : kind_(Kind::object) { new (&p_.object) Object(std::move(o)); }

    JSONValue(const JSONValue& other) { construct(other); }
    JSONValue(JSONValue&& other) noexcept { take(other); }
    JSONValue& operator=(const JSONValue& other);
    JSONValue& operator=(JSONValue&& other) noexcept;
    ~JSONValue() {
        if (kind_ >= Kind::string)
            destroy();
    }

    Kind kind() const { return kind_; }
    bool isNull() const { return kind() == Kind::null; }
    bool isBool() const { return kind() == Kind::boolean; }
    bool isNumber() const { return kind() == Kind::number; }
    bool isString() const { return kind() == Kind::string; }
    bool isArray() const { return kind() == Kind::array; }
    bool isObject() const { return kind() == Kind::object; }

    // The payload when the value is of that case, else nullptr.
    const bool* boolValue() const { return kind_ == Kind::boolean ? &p_.boolean : nullptr; }
    const double* numberValue() const { return kind_ == Kind::number ? &p_.number.value : nullptr; }
    const Number* exactNumber() const { return kind_ == Kind::number ? &p_.number : nullptr; }
    // The number as a signed 64-bit integer when it is a whole number in that range (exact even
    // beyond 2^53 when it was read or built as an integer); nothing otherwise.
    std::optional<std::int64_t> integerValue() const;
    const JSONString* stringValue() const { return kind_ == Kind::string ? &p_.string : nullptr; }
    const Array* arrayValue() const { return kind_ == Kind::array ? &p_.array : nullptr; }
    const Object* objectValue() const { return kind_ == Kind::object ? &p_.object : nullptr; }
    // Mutable access to an array or object counts as a change to it.
    JSONString* stringValue() { return kind_ == Kind::string ? &p_.string : nullptr; }
    Array* arrayValue() { return kind_ == Kind::array ? (changed(), &p_.array) : nullptr; }
    Object* objectValue() { return kind_ == Kind::object ? (changed(), &p_.object) : nullptr; }

    // The member stored under key when this is an object that has it; nullptr otherwise.
    const JSONValue* member(std::string_view key) const;

    bool operator==(const JSONValue& other) const;
    std::size_t hash() const;

    struct WriteOptions {
        bool escapeSlashes = true; // the default writer escapes "/" as "\/"
    };
    // Compact JSON text, keys in ascending order. Throws EncodingError for a non-finite number.
    std::string write(const WriteOptions& options) const;
    std::string write() const { return write(WriteOptions{}); }

    // Reads one JSON document. Throws DecodingError on malformed text: data corrupted, with the coding path
    // of the value being read and the line and column in its description.
    static JSONValue parse(std::string_view text);
    // As parse, but long texts without escapes stay in text, which must outlive the value and all moved out
    // of it: for a document read for one decoding.
    static JSONValue parseBorrowing(std::string_view text);

    // Arrays and objects nested deeper than this fail to read; the reader recurses once per level.
    static constexpr int maxDepth = 512;

private:
    friend class JSONReader; // builds values in place

    static Number integer(long long n) { return {static_cast<double>(n), n, true}; }
    static Number unsigned64(unsigned long long n) {
        return {static_cast<double>(n), static_cast<std::int64_t>(n), n <= INT64_MAX};
    }

    // Builds this payload from other's, copied or moved; this holds none.
    template <class Other> void construct(Other&& other);
    void changed() { flags_.store(0, std::memory_order_relaxed); }
    bool has(std::uint8_t flag) const { return flags_.load(std::memory_order_relaxed) & flag; }
    bool isEmptyContainer() const { return kind_ == Kind::array ? p_.array.empty() : p_.object.empty(); }
    // Moves other's payload here, leaving other null; this holds none.
    void take(JSONValue& other) noexcept;
    void destroy() noexcept;

    // One payload, told by kind_: switches in line where a variant would call through a table, since
    // readers and writers move and free values by the hundred thousand.
    union Payload {
        Payload() noexcept {}
        ~Payload() {}
        bool boolean;
        Number number;
        JSONString string;
        Array array;
        Object object;
    } p_;
    Kind kind_ = Kind::null;
    // An array or object just as it was read is intact: it and all that is in it (texts, keys and containers)
    // live in its document's arena, which frees that storage, so it goes without a visit: it gives back at
    // once the holds on the arena that it and its parts took. Mutable access clears it (atomic, so that
    // threads that only read through it do not race); a copy is never intact.
    static constexpr std::uint8_t intact = 1;
    std::atomic<std::uint8_t> flags_ = 0;
    // For an intact container, the holds that it and all in it took.
    std::uint32_t holds_ = 0;
};

template <class Other> void JSONValue::construct(Other&& other) {
    kind_ = other.kind_;
    if constexpr (!std::is_lvalue_reference_v<Other>) {
        flags_.store(other.flags_.load(std::memory_order_relaxed), std::memory_order_relaxed);
        holds_ = other.holds_;
    }
    switch (kind_) {
    case Kind::null:
        break;
    case Kind::boolean:
        p_.boolean = other.p_.boolean;
        break;
    case Kind::number:
        new (&p_.number) Number(other.p_.number);
        break;
    case Kind::string:
        new (&p_.string) JSONString(std::forward<Other>(other).p_.string);
        break;
    case Kind::array:
        new (&p_.array) Array(std::forward<Other>(other).p_.array);
        break;
    case Kind::object:
        new (&p_.object) Object(std::forward<Other>(other).p_.object);
        break;
    }
}

inline void JSONValue::take(JSONValue& other) noexcept {
    construct(std::move(other));
    other.changed(); // what is left of it is an empty container
    other.destroy();
}

inline void JSONValue::destroy() noexcept {
    switch (kind_) {
    case Kind::null:
    case Kind::boolean:
    case Kind::number:
        break;
    case Kind::string:
        p_.string.~JSONString();
        break;
    case Kind::array:
        if (has(intact))
            p_.array.get_allocator().arena()->release(holds_);
        else
            p_.array.~Array();
        break;
    case Kind::object:
        if (has(intact)) {
            p_.object.unsortedMembers().get_allocator().arena()->release(holds_);
        } else {
            p_.object.~Object();
        }
        break;
    }
    kind_ = Kind::null;
    changed();
}

inline JSONObject::JSONObject(const JSONAllocator<Member>& allocator) : members_(allocator) {}

inline std::size_t JSONObject::size() const {
    return members_.size();
}
inline bool JSONObject::empty() const {
    return members_.empty();
}

// Compact JSON text with sorted keys and unescaped slashes, for models and tools.
std::string jsonString(const JSONValue& value);

// Bytes read as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string utf8String(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool isValidUTF8(std::string_view bytes);

// Appends text as a JSON string literal (quotes included).
void appendJSONString(std::string& out, std::string_view text, bool escapeSlashes);
// Appends the shortest round-trip form of a finite number; whole numbers without a fraction.
void appendJSONNumber(std::string& out, double number);

} // namespace vesk

template <> struct std::hash<vesk::JSONValue> {
    std::size_t operator()(const vesk::JSONValue& v) const { return v.hash(); }
};
