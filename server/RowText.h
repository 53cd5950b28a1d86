#pragma once

// JSON text written member by member, for replies of many rows: a row goes straight from the statement
// to the reply's text, without a JSONValue tree. Callers give the keys in ascending order, as writeJSON
// sorts them, so that the text is the same as writeJSON's of the same object.

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::server {

// `"key":`, after a comma unless it is the object's first member.
void appendMember(std::string& out, std::string_view key);
void appendStringMember(std::string& out, std::string_view key, std::string_view value);
void appendIntegerMember(std::string& out, std::string_view key, std::int64_t value);
void appendBoolMember(std::string& out, std::string_view key, bool value);

} // namespace vesk::server
