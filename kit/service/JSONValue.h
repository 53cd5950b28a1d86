#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vesk {

class JSONValue;

// A JSON object: each key once, kept in ascending byte order of the keys.
class JSONObject {
public:
    using Member = std::pair<std::string, JSONValue>;
    using const_iterator = std::vector<Member>::const_iterator;
    using iterator = std::vector<Member>::iterator;

    JSONObject() = default;
    JSONObject(std::initializer_list<Member> members);

    const JSONValue* find(std::string_view key) const;
    JSONValue* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Inserts or replaces.
    void set(std::string key, JSONValue value);
    JSONValue& operator[](std::string_view key);
    bool erase(std::string_view key);

    // Defined below JSONValue: a vector's members need its element type complete.
    std::size_t size() const;
    bool empty() const;
    const_iterator begin() const;
    const_iterator end() const;
    iterator begin();
    iterator end();

    bool operator==(const JSONObject& other) const;

    // For readers that build many members: append freely, then normalize once (sort, last key wins).
    std::vector<Member>& unsortedMembers() { return members_; }
    void normalize();

private:
    std::vector<Member> members_;
};

// A JSON value of any shape. Numbers are doubles; there is no integer case. A number that was read
// or built as a whole 64-bit integer also keeps that integer, so that integer fields beyond 2^53 read
// and write exactly; equality and hashing still see only the double.
class JSONValue {
public:
    enum class Kind : std::uint8_t { null, boolean, number, string, array, object };
    using Array = std::vector<JSONValue>;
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

    JSONValue() = default;
    JSONValue(std::nullptr_t) {}
    JSONValue(bool b) : v_(b) {}
    JSONValue(double d) : v_(Number{d}) {}
    JSONValue(int n) : v_(integer(n)) {}
    JSONValue(long n) : v_(integer(n)) {}
    JSONValue(long long n) : v_(integer(n)) {}
    JSONValue(unsigned n) : v_(integer(n)) {}
    JSONValue(unsigned long n) : v_(unsigned64(n)) {}
    JSONValue(unsigned long long n) : v_(unsigned64(n)) {}
    explicit JSONValue(Number n) : v_(n) {}
    JSONValue(std::string s) : v_(std::move(s)) {}
    JSONValue(std::string_view s) : v_(std::string(s)) {}
    JSONValue(const char* s) : v_(std::string(s)) {}
    JSONValue(Array a) : v_(std::move(a)) {}
    JSONValue(Object o) : v_(std::move(o)) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool isNull() const { return kind() == Kind::null; }
    bool isBool() const { return kind() == Kind::boolean; }
    bool isNumber() const { return kind() == Kind::number; }
    bool isString() const { return kind() == Kind::string; }
    bool isArray() const { return kind() == Kind::array; }
    bool isObject() const { return kind() == Kind::object; }

    // The payload when the value is of that case, else nullptr.
    const bool* boolValue() const { return std::get_if<bool>(&v_); }
    const double* numberValue() const {
        auto n = std::get_if<Number>(&v_);
        return n ? &n->value : nullptr;
    }
    const Number* exactNumber() const { return std::get_if<Number>(&v_); }
    // The number as a signed 64-bit integer when it is a whole number in that range (exact even
    // beyond 2^53 when it was read or built as an integer); nothing otherwise.
    std::optional<std::int64_t> integerValue() const;
    const std::string* stringValue() const { return std::get_if<std::string>(&v_); }
    const Array* arrayValue() const { return std::get_if<Array>(&v_); }
    const Object* objectValue() const { return std::get_if<Object>(&v_); }
    std::string* stringValue() { return std::get_if<std::string>(&v_); }
    Array* arrayValue() { return std::get_if<Array>(&v_); }
    Object* objectValue() { return std::get_if<Object>(&v_); }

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

    // Arrays and objects nested deeper than this fail to read; the reader recurses once per level.
    static constexpr int maxDepth = 512;

private:
    static Number integer(long long n) { return {static_cast<double>(n), n, true}; }
    static Number unsigned64(unsigned long long n) {
        return {static_cast<double>(n), static_cast<std::int64_t>(n), n <= INT64_MAX};
    }

    std::variant<std::monostate, bool, Number, std::string, Array, Object> v_;
};

inline std::size_t JSONObject::size() const {
    return members_.size();
}
inline bool JSONObject::empty() const {
    return members_.empty();
}
inline JSONObject::const_iterator JSONObject::begin() const {
    return members_.begin();
}
inline JSONObject::const_iterator JSONObject::end() const {
    return members_.end();
}
inline JSONObject::iterator JSONObject::begin() {
    return members_.begin();
}
inline JSONObject::iterator JSONObject::end() {
    return members_.end();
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
