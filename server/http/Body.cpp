#include "http/Body.h"

#include "base/ApiError.h"
#include "service/Coding.h"

#include "platform/Hex.h"

#include <fmt/format.h>

#include <cmath>

namespace vesk::server {

namespace {

// The code unit of a \uXXXX escape starting at text[at] == '\\', or -1.
int escapedUnit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return -1;
    int unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        int digit = hexDigitValue(text[i]);
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// What the shared JSON reader lets through but the wire refuses: depth over 128 and lone surrogates.
void checkShape(std::string_view text) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '"') {
                inString = false;
            } else if (c == '\\' && i + 1 < text.size()) {
                int unit = escapedUnit(text, i);
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    int low = escapedUnit(text, i + 6);
                    if (low < 0xDC00 || low > 0xDFFF)
                        throw ApiError::badRequest(
                            fmt::format("body: a lone surrogate escape at byte {} is not allowed", i));
                    i += 11;
                } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    throw ApiError::badRequest(
                        fmt::format("body: a lone surrogate escape at byte {} is not allowed", i));
                } else {
                    ++i;
                }
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > maxBodyDepth)
                throw ApiError::badRequest(
                    fmt::format("body: nested deeper than {} levels at byte {}", maxBodyDepth, i));
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
}

} // namespace

JSONValue parseBody(std::string_view body) {
    if (!isValidUTF8(body))
        throw ApiError::badRequest("body: not valid UTF-8");
    checkShape(body);
    JSONValue value;
    try {
        value = JSONValue::parse(body);
    } catch (const DecodingError& error) {
        throw ApiError::badRequest(
            fmt::format("body: not valid JSON at byte {}", error.syntaxOffset().value_or(0)));
    }
    if (!value.isObject())
        throw ApiError::badRequest("body: expected a JSON object");
    return value;
}

std::optional<std::int64_t> wholeNumber(const JSONValue& value) {
    const double* number = value.numberValue();
    if (!number || !std::isfinite(*number) || std::trunc(*number) != *number)
        return std::nullopt;
    if (*number < -9223372036854775808.0 || *number >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<std::int64_t>(*number);
}

std::string writeJSON(const JSONValue& value) {
    JSONValue::WriteOptions options;
    options.escapeSlashes = false;
    return value.write(options);
}

Fields::Fields(const JSONValue& object, std::string path)
    : object_(object.objectValue()), path_(std::move(path)) {
    if (!object_)
        throw ApiError::badRequest(fmt::format("{}: expected an object", path_.empty() ? "body" : path_));
}

std::string Fields::path(std::string_view key) const {
    return path_.empty() ? std::string(key) : fmt::format("{}.{}", path_, key);
}

void Fields::fail(std::string_view key, std::string_view what) const {
    throw ApiError::badRequest(fmt::format("{}: {}", path(key), what));
}

const JSONValue* Fields::find(std::string_view key) const {
    return object_->find(key);
}

bool Fields::has(std::string_view key) const {
    auto value = find(key);
    return value && !value->isNull();
}

const JSONValue* Fields::present(std::string_view key) const {
    auto value = find(key);
    if (!value)
        fail(key, "missing");
    if (value->isNull())
        fail(key, "must not be null");
    return value;
}

namespace {

template <class T, class Read>
std::optional<T> optionalField(const Fields& fields, std::string_view key, Read read) {
    if (!fields.has(key))
        return std::nullopt;
    return read(key);
}

} // namespace

std::string Fields::requiredString(std::string_view key) const {
    auto value = present(key);
    if (!value->isString())
        fail(key, "expected a string");
    return *value->stringValue();
}

std::optional<std::string> Fields::optionalString(std::string_view key) const {
    return optionalField<std::string>(*this, key, [&](auto k) { return requiredString(k); });
}

std::int64_t Fields::requiredInt(std::string_view key) const {
    auto value = present(key);
    auto number = wholeNumber(*value);
    if (!number)
        fail(key, "expected an integer");
    return *number;
}

std::optional<std::int64_t> Fields::optionalInt(std::string_view key) const {
    return optionalField<std::int64_t>(*this, key, [&](auto k) { return requiredInt(k); });
}

bool Fields::requiredBool(std::string_view key) const {
    auto value = present(key);
    if (!value->isBool())
        fail(key, "expected a boolean");
    return *value->boolValue();
}

std::optional<bool> Fields::optionalBool(std::string_view key) const {
    return optionalField<bool>(*this, key, [&](auto k) { return requiredBool(k); });
}

std::vector<std::string> Fields::requiredStrings(std::string_view key) const {
    auto value = present(key);
    auto list = value->arrayValue();
    if (!list)
        fail(key, "expected a list");
    std::vector<std::string> out;
    out.reserve(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
        auto item = (*list)[i].stringValue();
        if (!item)
            throw ApiError::badRequest(fmt::format(
                "{}[{}]: {}", path(key), i, (*list)[i].isNull() ? "must not be null" : "expected a string"));
        out.push_back(*item);
    }
    return out;
}

std::optional<std::vector<std::string>> Fields::optionalStrings(std::string_view key) const {
    return optionalField<std::vector<std::string>>(*this, key, [&](auto k) { return requiredStrings(k); });
}

Fields Fields::requiredObject(std::string_view key) const {
    auto value = present(key);
    if (!value->isObject())
        fail(key, "expected an object");
    return Fields(*value, path(key));
}

std::optional<Fields> Fields::optionalObject(std::string_view key) const {
    return optionalField<Fields>(*this, key, [&](auto k) { return requiredObject(k); });
}

std::vector<Fields> Fields::requiredObjects(std::string_view key) const {
    auto value = present(key);
    auto list = value->arrayValue();
    if (!list)
        fail(key, "expected a list");
    std::vector<Fields> out;
    out.reserve(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
        std::string itemPath = fmt::format("{}[{}]", path(key), i);
        const JSONValue& item = (*list)[i];
        if (!item.isObject())
            throw ApiError::badRequest(
                fmt::format("{}: {}", itemPath, item.isNull() ? "must not be null" : "expected an object"));
        out.emplace_back(item, std::move(itemPath));
    }
    return out;
}

std::optional<std::vector<Fields>> Fields::optionalObjects(std::string_view key) const {
    return optionalField<std::vector<Fields>>(*this, key, [&](auto k) { return requiredObjects(k); });
}

const JSONValue& Fields::requiredValue(std::string_view key) const {
    auto value = find(key);
    if (!value)
        fail(key, "missing");
    return *value;
}

std::string Fields::requiredEnum(std::string_view key, std::initializer_list<std::string_view> cases) const {
    std::string value = requiredString(key);
    for (auto c : cases)
        if (value == c)
            return value;
    fail(key, fmt::format("unknown value {}", writeJSON(JSONValue(value))));
}

std::optional<std::string> Fields::optionalEnum(std::string_view key,
                                                std::initializer_list<std::string_view> cases) const {
    if (!has(key))
        return std::nullopt;
    return requiredEnum(key, cases);
}

std::string Fields::requiredTag(std::string_view key, std::initializer_list<std::string_view> cases) const {
    std::string value = requiredString(key);
    for (auto c : cases)
        if (value == c)
            return value;
    fail(key, fmt::format("unknown {}: {}", key, value));
}

} // namespace vesk::server
