#include "service/Coding.h"

#include <cmath>
#include <fmt/format.h>

namespace vesk {

std::string describePath(const CodingPath& path) {
    if (path.empty())
        return "the top";
    std::string out;
    for (const auto& step : path) {
        if (!out.empty())
            out.push_back('.');
        if (auto key = std::get_if<std::string>(&step))
            out += *key;
        else
            out += std::to_string(std::get<std::size_t>(step));
    }
    return out;
}

DecodingError DecodingError::typeMismatch(CodingPath path, std::string expectedType) {
    DecodingError e(Kind::typeMismatch, std::move(path));
    e.expectedType_ = std::move(expectedType);
    e.compose();
    return e;
}

DecodingError DecodingError::valueNotFound(CodingPath path, std::string expectedType) {
    DecodingError e(Kind::valueNotFound, std::move(path));
    e.expectedType_ = std::move(expectedType);
    e.compose();
    return e;
}

DecodingError DecodingError::keyNotFound(CodingPath path, std::string key) {
    DecodingError e(Kind::keyNotFound, std::move(path));
    e.key_ = std::move(key);
    e.compose();
    return e;
}

DecodingError DecodingError::dataCorrupted(CodingPath path, std::string description) {
    DecodingError e(Kind::dataCorrupted, std::move(path));
    e.description_ = std::move(description);
    e.compose();
    return e;
}

DecodingError DecodingError::syntax(CodingPath path, std::string description, std::size_t byteOffset) {
    DecodingError e = dataCorrupted(std::move(path), std::move(description));
    e.syntaxOffset_ = byteOffset;
    return e;
}

void DecodingError::compose() {
    std::string where = describePath(path_);
    switch (kind_) {
    case Kind::typeMismatch:
        message_ = fmt::format("wrong type at {}: expected {}", where, expectedType_);
        break;
    case Kind::valueNotFound:
        message_ = fmt::format("null at {}: expected {}", where, expectedType_);
        break;
    case Kind::keyNotFound:
        message_ = fmt::format("missing \"{}\" at {}", key_, where);
        break;
    case Kind::dataCorrupted:
        message_ = fmt::format("{} at {}", description_, where);
        break;
    }
}

namespace coding {

CodingPath ownedPath(const ReadPath& path) {
    CodingPath out;
    out.reserve(path.size());
    for (const auto& step : path) {
        if (auto key = std::get_if<std::string_view>(&step))
            out.emplace_back(std::string(*key));
        else
            out.emplace_back(std::get<std::size_t>(step));
    }
    return out;
}

void throwTypeMismatch(const ReadPath& path, std::string_view expected) {
    throw DecodingError::typeMismatch(ownedPath(path), std::string(expected));
}

void throwValueNotFound(const ReadPath& path, std::string_view expected) {
    throw DecodingError::valueNotFound(ownedPath(path), std::string(expected));
}

void throwKeyNotFound(const ReadPath& path, std::string_view key) {
    throw DecodingError::keyNotFound(ownedPath(path), std::string(key));
}

void throwDataCorrupted(const ReadPath& path, std::string description) {
    throw DecodingError::dataCorrupted(ownedPath(path), std::move(description));
}

void checkWritable(const JSONValue& value) {
    switch (value.kind()) {
    case JSONValue::Kind::number:
        if (!std::isfinite(*value.numberValue()))
            throw EncodingError(
                fmt::format("cannot write the non-finite number {} as JSON", *value.numberValue()));
        break;
    case JSONValue::Kind::array:
        for (const auto& e : *value.arrayValue())
            checkWritable(e);
        break;
    case JSONValue::Kind::object:
        for (const auto& [k, e] : *value.objectValue())
            checkWritable(e);
        break;
    default:
        break;
    }
}

} // namespace coding
} // namespace vesk
