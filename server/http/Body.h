#pragma once

// Reading request bodies by the wire's rules: the body must be UTF-8 JSON with an object at the top,
// at most 128 levels deep and without lone surrogates; fields are read by their path, and the first
// failure is a 400 naming it ("content.parts[2].name: missing").

#include "service/JSONValue.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::server {

inline constexpr int maxBodyDepth = 128;

// Throws ApiError bad_request ("body: not valid JSON at byte 17", "body: expected a JSON object", ...).
JSONValue parseBody(std::string_view body);

// The members of one JSON object of a body, with the path that names them in errors.
class Fields {
public:
    // The top of a body (parseBody's result): its fields are named by their bare keys.
    explicit Fields(const JSONValue& object) : Fields(object, std::string()) {}
    Fields(const JSONValue& object, std::string path);

    // The value stored under key, nullptr when the key is missing.
    const JSONValue* find(std::string_view key) const;
    // Present and not null.
    bool has(std::string_view key) const;

    std::string requiredString(std::string_view key) const;
    std::optional<std::string> optionalString(std::string_view key) const;
    std::int64_t requiredInt(std::string_view key) const;
    std::optional<std::int64_t> optionalInt(std::string_view key) const;
    bool requiredBool(std::string_view key) const;
    std::optional<bool> optionalBool(std::string_view key) const;
    std::vector<std::string> requiredStrings(std::string_view key) const;
    std::optional<std::vector<std::string>> optionalStrings(std::string_view key) const;
    Fields requiredObject(std::string_view key) const;
    std::optional<Fields> optionalObject(std::string_view key) const;
    std::vector<Fields> requiredObjects(std::string_view key) const;
    std::optional<std::vector<Fields>> optionalObjects(std::string_view key) const;
    // Any JSON value, null included; the key must be present.
    const JSONValue& requiredValue(std::string_view key) const;
    // A string that must be one of the cases (case-sensitive).
    std::string requiredEnum(std::string_view key, std::initializer_list<std::string_view> cases) const;
    std::optional<std::string> optionalEnum(std::string_view key,
                                            std::initializer_list<std::string_view> cases) const;
    // The tag of a tagged union ("unknown op: remove" for another value).
    std::string requiredTag(std::string_view key, std::initializer_list<std::string_view> cases) const;

    // The path of a member, as errors write it.
    std::string path(std::string_view key) const;
    const std::string& path() const { return path_; }
    const JSONValue::Object& object() const { return *object_; }

    // 400 bad_request "<path of key>: <what>"
    [[noreturn]] void fail(std::string_view key, std::string_view what) const;

private:
    const JSONValue* present(std::string_view key) const; // required: throws for missing or null
    const JSONObject* object_;
    std::string path_;
};

// The value as an int64 when it is a number with an integral value inside int64 (2.0 counts).
std::optional<std::int64_t> wholeNumber(const JSONValue& value);

// Compact JSON text, slashes unescaped.
std::string writeJSON(const JSONValue& value);

} // namespace vesk::server
