#include "RowText.h"

#include "service/JSONValue.h"

#include <charconv>

namespace vesk::server {

void appendMember(std::string& out, std::string_view key) {
    if (out.back() != '{')
        out += ',';
    appendJSONString(out, key, false);
    out += ':';
}

void appendStringMember(std::string& out, std::string_view key, std::string_view value) {
    appendMember(out, key);
    appendJSONString(out, value, false);
}

void appendIntegerMember(std::string& out, std::string_view key, std::int64_t value) {
    appendMember(out, key);
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void appendBoolMember(std::string& out, std::string_view key, bool value) {
    appendMember(out, key);
    out += value ? "true" : "false";
}

} // namespace vesk::server
