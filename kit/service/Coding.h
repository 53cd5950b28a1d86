#pragma once

// The JSON coding of records: each record lists its fields once, in `coding()`, and reading, writing
// and hashing all follow that list (equality is the defaulted operator==).
//
//   struct LanguageGoal {
//       std::string lang;
//       std::optional<std::string> level;
//       static constexpr auto coding() {
//           return record("LanguageGoal", field("lang", &LanguageGoal::lang),
//                         field("level", &LanguageGoal::level));
//       }
//       bool operator==(const LanguageGoal&) const = default;
//   };
//
// A std::optional field may be absent (left out on writing, absent when missing or null); `nullable`
// marks one that is always written (null when absent) and whose key is required. `tag` is the tag key
// of a case of a tagged union. Enumerations give their raw values through an ADL function
// `enumCases(E)`; unions derive from std::variant and name themselves with `unionName` (and `tagKey`
// when tagged). A tagged union reads the tag first and fails on an unknown one; an untagged union tries
// its cases in order on any value (object or not) and keeps the first that reads. Integer fields take
// any JSON number with a whole value in their type's range, exactly even beyond 2^53.
//
// Writing has two ways with the same bytes: `toJSON` builds a JSONValue; `writeJSON` (and `encodeJSON`,
// `toJSONString`) streams the text straight from the value through the same list.

#include "service/JSONValue.h"
#include "service/JSONWriter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vesk {

// One step of a coding path: an object key or an array position.
using CodingKey = std::variant<std::string, std::size_t>;
using CodingPath = std::vector<CodingKey>;

// The path as "items.2.say", or "the top" when empty.
std::string describePath(const CodingPath& path);

class DecodingError : public std::exception {
public:
    enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };

    static DecodingError typeMismatch(CodingPath path, std::string expectedType);
    static DecodingError valueNotFound(CodingPath path, std::string expectedType);
    // path leads to the object that lacks the key.
    static DecodingError keyNotFound(CodingPath path, std::string key);
    static DecodingError dataCorrupted(CodingPath path, std::string description);
    // Text that is not JSON: data corrupted, with the byte where reading stopped.
    static DecodingError syntax(CodingPath path, std::string description, std::size_t byteOffset);

    Kind kind() const { return kind_; }
    // For text that is not JSON: the byte offset of the fault.
    std::optional<std::size_t> syntaxOffset() const { return syntaxOffset_; }
    const CodingPath& path() const { return path_; }
    const std::string& expectedType() const { return expectedType_; }
    const std::string& key() const { return key_; }
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    DecodingError(Kind kind, CodingPath path) : kind_(kind), path_(std::move(path)) {}
    void compose();

    Kind kind_;
    CodingPath path_;
    std::string expectedType_;
    std::string key_;
    std::string description_;
    std::string message_;
    std::optional<std::size_t> syntaxOffset_;
};

// A value that cannot be written as JSON (a non-finite number).
class EncodingError : public std::exception {
public:
    explicit EncodingError(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

namespace coding {

// The path while reading: keys point into the document or into string literals.
using PathStep = std::variant<std::string_view, std::size_t>;
using ReadPath = std::vector<PathStep>;
CodingPath ownedPath(const ReadPath& path);

[[noreturn]] void throwTypeMismatch(const ReadPath& path, std::string_view expected);
[[noreturn]] void throwValueNotFound(const ReadPath& path, std::string_view expected);
[[noreturn]] void throwKeyNotFound(const ReadPath& path, std::string_view key);
[[noreturn]] void throwDataCorrupted(const ReadPath& path, std::string description);

inline std::size_t combineHash(std::size_t seed, std::size_t h) {
    return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

struct PathGuard {
    ReadPath& path;
    PathGuard(ReadPath& p, PathStep step) : path(p) { path.push_back(step); }
    ~PathGuard() { path.pop_back(); }
};

template <class T> struct Coder; // specialised below for every codable type

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};

enum class Presence { required, mayBeAbsent, alwaysWritten };

template <class R, class M> struct Field {
    std::string_view key;
    M R::*member;
    Presence presence;
};

struct Tag {
    std::string_view key;
    std::string_view caseName;
};

template <class... F> struct RecordCoding {
    std::string_view name;
    std::tuple<F...> fields;
};

} // namespace coding

template <class R, class M> constexpr coding::Field<R, M> field(std::string_view key, M R::*member) {
    return {key, member,
            coding::IsOptional<M>::value ? coding::Presence::mayBeAbsent : coding::Presence::required};
}

template <class R, class M>
constexpr coding::Field<R, std::optional<M>> nullable(std::string_view key, std::optional<M> R::*member) {
    return {key, member, coding::Presence::alwaysWritten};
}

constexpr coding::Tag tag(std::string_view key, std::string_view caseName) {
    return {key, caseName};
}

template <class... F> constexpr coding::RecordCoding<F...> record(std::string_view name, F... fields) {
    return {name, std::tuple<F...>(fields...)};
}

// clang-format off
template <class R>
concept CodedRecord = requires { R::coding(); };

template <class E>
concept CodedEnum = std::is_enum_v<E> && requires(E e) { enumCases(e); };

template <class U>
concept CodedUnion = requires { U::unionName; } && requires(const U& u) { u.index(); };

template <class U>
concept TaggedUnion = CodedUnion<U> && requires { U::tagKey; };
// clang-format on

// Enumerations: raw values, building from a raw value, all cases in declaration order.
template <CodedEnum E> constexpr std::string_view rawValue(E value) {
    for (const auto& [c, raw] : enumCases(E{}))
        if (c == value)
            return raw;
    return {};
}

template <CodedEnum E> constexpr std::optional<E> enumFromRaw(std::string_view raw) {
    for (const auto& [c, r] : enumCases(E{}))
        if (r == raw)
            return c;
    return std::nullopt;
}

template <CodedEnum E> std::vector<E> allCases() {
    std::vector<E> out;
    for (const auto& [c, raw] : enumCases(E{}))
        out.push_back(c);
    return out;
}

namespace coding {

template <class T> void readValue(const JSONValue& v, T& out, ReadPath& path) {
    Coder<T>::read(v, out, path);
}

template <class T> JSONValue writeValue(const T& value) {
    return Coder<T>::write(value);
}

// Writes the text of writeValue(value) without building it. Coders without an `encode` build the value.
template <class T> void encodeValue(JSONWriter& out, const T& value) {
    if constexpr (requires { Coder<T>::encode(out, value); })
        Coder<T>::encode(out, value);
    else
        out.value(Coder<T>::write(value));
}

template <class T> std::size_t hashOf(const T& value) {
    return Coder<T>::hash(value);
}

template <class T> std::string_view typeName() {
    return Coder<T>::name();
}

template <> struct Coder<std::string> {
    static std::string_view name() { return "String"; }
    static void read(const JSONValue& v, std::string& out, ReadPath& path) {
        if (auto s = v.stringValue())
            out.assign(s->view());
        else if (v.isNull())
            throwValueNotFound(path, name());
        else
            throwTypeMismatch(path, name());
    }
    static JSONValue write(const std::string& s) { return JSONValue(s); }
    static void encode(JSONWriter& out, const std::string& s) { out.string(s); }
    static std::size_t hash(const std::string& s) { return std::hash<std::string>{}(s); }
};

template <> struct Coder<bool> {
    static std::string_view name() { return "Bool"; }
    static void read(const JSONValue& v, bool& out, ReadPath& path) {
        if (auto b = v.boolValue())
            out = *b;
        else if (v.isNull())
            throwValueNotFound(path, name());
        else
            throwTypeMismatch(path, name());
    }
    static JSONValue write(bool b) { return JSONValue(b); }
    static void encode(JSONWriter& out, bool b) { out.boolean(b); }
    static std::size_t hash(bool b) { return b ? 1 : 0; }
};

template <> struct Coder<double> {
    static std::string_view name() { return "Double"; }
    static void read(const JSONValue& v, double& out, ReadPath& path) {
        if (auto d = v.numberValue())
            out = *d;
        else if (v.isNull())
            throwValueNotFound(path, name());
        else
            throwTypeMismatch(path, name());
    }
    static JSONValue write(double d) { return JSONValue(d); }
    static void encode(JSONWriter& out, double d) { out.number(d); }
    static std::size_t hash(double d) { return std::hash<double>{}(d == 0 ? 0.0 : d); }
};

// Integers: a JSON number with a whole value in the signed 64-bit range (and in the field's own range).
// clang-format off
template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct Coder<I> {
    // clang-format on
    static std::string_view name() { return "Int"; }
    static void read(const JSONValue& v, I& out, ReadPath& path) {
        if (!v.isNumber()) {
            if (v.isNull())
                throwValueNotFound(path, name());
            throwTypeMismatch(path, name());
        }
        auto n = v.integerValue();
        if (!n || !std::in_range<I>(*n))
            throwTypeMismatch(path, name());
        out = static_cast<I>(*n);
    }
    static JSONValue write(I n) {
        if constexpr (std::is_signed_v<I>)
            return JSONValue(static_cast<long long>(n));
        else
            return JSONValue(static_cast<unsigned long long>(n));
    }
    static void encode(JSONWriter& out, I n) {
        // Beyond the signed range a JSONValue holds the double alone.
        if (std::in_range<std::int64_t>(n))
            out.integer(static_cast<std::int64_t>(n));
        else
            out.number(static_cast<double>(n));
    }
    static std::size_t hash(I n) { return std::hash<I>{}(n); }
};

template <> struct Coder<JSONValue> {
    static std::string_view name() { return "JSONValue"; }
    static void read(const JSONValue& v, JSONValue& out, ReadPath&) { out = v; }
    static JSONValue write(const JSONValue& v) { return v; }
    static void encode(JSONWriter& out, const JSONValue& v) { out.value(v); }
    static std::size_t hash(const JSONValue& v) { return v.hash(); }
};

// A JSON object read as a map from its keys; the path of a member's error names the member's key.
template <class T> struct Coder<std::map<std::string, T>> {
    static std::string_view name() { return "Dictionary"; }
    static void read(const JSONValue& v, std::map<std::string, T>& out, ReadPath& path) {
        const JSONObject* obj = v.objectValue();
        if (!obj) {
            if (v.isNull())
                throwValueNotFound(path, name());
            throwTypeMismatch(path, name());
        }
        out.clear();
        for (const auto& [key, member] : *obj) {
            PathGuard g(path, std::string_view(key));
            readValue(member, out[key], path);
        }
    }
    static JSONValue write(const std::map<std::string, T>& map) {
        JSONObject obj;
        for (const auto& [key, value] : map)
            obj.set(key, writeValue(value));
        return JSONValue(std::move(obj));
    }
    // std::map orders its keys by bytes, as a JSONObject does.
    static void encode(JSONWriter& out, const std::map<std::string, T>& map) {
        out.put('{');
        bool first = true;
        for (const auto& [key, value] : map) {
            if (!first)
                out.put(',');
            first = false;
            out.string(key);
            out.put(':');
            encodeValue(out, value);
        }
        out.put('}');
    }
    static std::size_t hash(const std::map<std::string, T>& map) {
        std::size_t h = map.size();
        for (const auto& [key, value] : map)
            h = combineHash(combineHash(h, std::hash<std::string>{}(key)), hashOf(value));
        return h;
    }
};

template <class T> struct Coder<std::vector<T>> {
    static std::string_view name() { return "Array"; }
    static void read(const JSONValue& v, std::vector<T>& out, ReadPath& path) {
        auto a = v.arrayValue();
        if (!a) {
            if (v.isNull())
                throwValueNotFound(path, name());
            throwTypeMismatch(path, name());
        }
        out.clear();
        out.resize(a->size());
        for (std::size_t i = 0; i < a->size(); ++i) {
            PathGuard g(path, i);
            readValue((*a)[i], out[i], path);
        }
    }
    static JSONValue write(const std::vector<T>& items) {
        JSONValue::Array a;
        a.reserve(items.size());
        for (const auto& item : items)
            a.push_back(writeValue(item));
        return JSONValue(std::move(a));
    }
    static void encode(JSONWriter& out, const std::vector<T>& items) {
        out.put('[');
        bool first = true;
        for (const auto& item : items) {
            if (!first)
                out.put(',');
            first = false;
            encodeValue(out, item);
        }
        out.put(']');
    }
    static std::size_t hash(const std::vector<T>& items) {
        std::size_t h = items.size();
        for (const auto& item : items)
            h = combineHash(h, hashOf(item));
        return h;
    }
};

// An optional standing alone (as a list element, say): null reads as absent.
template <class T> struct Coder<std::optional<T>> {
    static std::string_view name() { return typeName<T>(); }
    static void read(const JSONValue& v, std::optional<T>& out, ReadPath& path) {
        if (v.isNull()) {
            out.reset();
            return;
        }
        T value{};
        readValue(v, value, path);
        out = std::move(value);
    }
    static JSONValue write(const std::optional<T>& v) { return v ? writeValue(*v) : JSONValue(); }
    static void encode(JSONWriter& out, const std::optional<T>& v) {
        if (v)
            encodeValue(out, *v);
        else
            out.null();
    }
    static std::size_t hash(const std::optional<T>& v) { return v ? combineHash(1, hashOf(*v)) : 0; }
};

template <CodedEnum E> struct Coder<E> {
    static std::string_view name() { return "String"; }
    static void read(const JSONValue& v, E& out, ReadPath& path) {
        auto s = v.stringValue();
        if (!s) {
            if (v.isNull())
                throwValueNotFound(path, name());
            throwTypeMismatch(path, name());
        }
        auto value = enumFromRaw<E>(*s);
        if (!value)
            throwDataCorrupted(path, "unknown value \"" + *s + "\"");
        out = *value;
    }
    static JSONValue write(E value) { return JSONValue(rawValue(value)); }
    static void encode(JSONWriter& out, E value) { out.string(rawValue(value)); }
    static std::size_t hash(E value) {
        return std::hash<std::underlying_type_t<E>>{}(static_cast<std::underlying_type_t<E>>(value));
    }
};

template <class R, class M> void readField(const JSONObject& obj, R& out, const Field<R, M>& f, ReadPath& path) {
    auto* v = obj.find(f.key);
    if (!v) {
        if (f.presence != Presence::mayBeAbsent)
            throwKeyNotFound(path, f.key);
        if constexpr (IsOptional<M>::value)
            (out.*f.member).reset();
        return;
    }
    PathGuard g(path, f.key);
    readValue(*v, out.*f.member, path);
}

template <class R> void readField(const JSONObject& obj, R&, const Tag& t, ReadPath& path) {
    const JSONValue* v = obj.find(t.key);
    if (!v)
        throwKeyNotFound(path, t.key);
    PathGuard g(path, t.key);
    std::string s;
    readValue(*v, s, path);
    if (s != t.caseName)
        throwDataCorrupted(path, "expected " + std::string(t.caseName));
}

// Appends the member of one field (none for an absent optional that is not always written).
template <class R, class M>
void writeField(JSONObject::Members& members, const R& value, const Field<R, M>& f) {
    if constexpr (IsOptional<M>::value) {
        const auto& m = value.*f.member;
        if (m)
            members.emplace_back(std::string(f.key), writeValue(*m));
        else if (f.presence == Presence::alwaysWritten)
            members.emplace_back(std::string(f.key), JSONValue());
    } else {
        members.emplace_back(std::string(f.key), writeValue(value.*f.member));
    }
}

template <class R> void writeField(JSONObject::Members& members, const R&, const Tag& t) {
    members.emplace_back(std::string(t.key), JSONValue(t.caseName));
}

template <class R, class M> constexpr std::string_view fieldKey(const Field<R, M>& f) {
    return f.key;
}
constexpr std::string_view fieldKey(const Tag& t) {
    return t.key;
}

// The keys of a record's fields, in the order the record lists them.
template <class R> constexpr auto fieldKeys() {
    constexpr auto c = R::coding();
    std::array<std::string_view, std::tuple_size_v<decltype(c.fields)>> keys{};
    std::size_t i = 0;
    std::apply([&](const auto&... f) { ((keys[i++] = fieldKey(f)), ...); }, c.fields);
    return keys;
}

// The positions of a record's fields in ascending order of their keys, so that writing appends the
// members of an object already in order. Two fields under one key stop the build.
template <class R> constexpr auto sortedFieldOrder() {
    constexpr auto keys = fieldKeys<R>();
    constexpr std::size_t n = keys.size();
    std::array<std::size_t, n> order{};
    for (std::size_t k = 0; k < n; ++k)
        order[k] = k;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    for (std::size_t k = 1; k < n; ++k)
        if (keys[order[k - 1]] == keys[order[k]])
            throw "a record lists one key twice";
    return order;
}

template <class R, std::size_t... I>
void writeFieldsInKeyOrder(JSONObject::Members& members, const R& value,
                           std::index_sequence<I...>) {
    static constexpr auto c = R::coding();
    static constexpr auto order = sortedFieldOrder<R>();
    using Writer = void (*)(JSONObject::Members&, const R&);
    static constexpr Writer writers[] = {
        [](JSONObject::Members& m, const R& v) { writeField(m, v, std::get<I>(c.fields)); }...};
    for (std::size_t i : order)
        writers[i](members, value);
}

template <class R> constexpr std::size_t memberPrefixesSize() {
    std::size_t size = 0;
    for (std::string_view key : fieldKeys<R>())
        size += key.size() + 4;
    return size;
}

// The text before each member of a record, `,"key":`, rendered at compile time. Keys that would need an
// escape (in either writer's form) or a check of their UTF-8 are written as texts instead.
template <class R> struct MemberPrefixes {
    std::array<char, memberPrefixesSize<R>()> text{};
    std::array<std::size_t, fieldKeys<R>().size() + 1> offsets{};
    bool plain = true;

    constexpr MemberPrefixes() {
        std::size_t at = 0, i = 0;
        for (std::string_view key : fieldKeys<R>()) {
            offsets[i++] = at;
            text[at++] = ',';
            text[at++] = '"';
            for (char c : key) {
                plain = plain && c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '/';
                text[at++] = c;
            }
            text[at++] = '"';
            text[at++] = ':';
        }
        offsets[i] = at;
    }
    constexpr std::string_view operator[](std::size_t i) const {
        return {text.data() + offsets[i], offsets[i + 1] - offsets[i]};
    }
};
template <class R> inline constexpr MemberPrefixes<R> memberPrefixes{};

// Starts the member of the record's field I: a comma unless it is the first, the key and a colon.
template <class R, std::size_t I> void beginMember(JSONWriter& out, bool& first) {
    constexpr const MemberPrefixes<R>& prefixes = memberPrefixes<R>;
    if constexpr (prefixes.plain) {
        constexpr std::string_view prefix = prefixes[I];
        out.put(first ? prefix.substr(1) : prefix);
    } else {
        if (!first)
            out.put(',');
        out.string(fieldKeys<R>()[I]);
        out.put(':');
    }
    first = false;
}

// The member of one field, as writeField appends it.
template <class R, std::size_t I, class M>
void encodeField(JSONWriter& out, bool& first, const R& value, const Field<R, M>& f) {
    if constexpr (IsOptional<M>::value) {
        const auto& m = value.*f.member;
        if (m) {
            beginMember<R, I>(out, first);
            encodeValue(out, *m);
        } else if (f.presence == Presence::alwaysWritten) {
            beginMember<R, I>(out, first);
            out.null();
        }
    } else {
        beginMember<R, I>(out, first);
        encodeValue(out, value.*f.member);
    }
}

template <class R, std::size_t I> void encodeField(JSONWriter& out, bool& first, const R&, const Tag& t) {
    beginMember<R, I>(out, first);
    out.string(t.caseName);
}

template <class R, std::size_t... K>
void encodeFieldsInKeyOrder(JSONWriter& out, const R& value, std::index_sequence<K...>) {
    static constexpr auto c = R::coding();
    static constexpr auto order = sortedFieldOrder<R>();
    bool first = true;
    (encodeField<R, order[K]>(out, first, value, std::get<order[K]>(c.fields)), ...);
}

constexpr std::string_view tagName(const Tag& t) {
    return t.caseName;
}
template <class F> constexpr std::string_view tagName(const F&) {
    return {};
}

template <class R, class M> std::size_t hashField(const R& value, const Field<R, M>& f) {
    return hashOf(value.*f.member);
}

template <class R> std::size_t hashField(const R&, const Tag&) {
    return 0;
}

template <CodedRecord R> struct Coder<R> {
    static std::string_view name() { return R::coding().name; }
    // In the order the record lists its fields, so that the first problem met is the one reported.
    static void read(const JSONValue& v, R& out, ReadPath& path) {
        auto* obj = v.objectValue();
        if (!obj) {
            if (v.isNull())
                throwValueNotFound(path, name());
            throwTypeMismatch(path, name());
        }
        static constexpr auto c = R::coding();
        std::apply([&](const auto&... f) { (readField(*obj, out, f, path), ...); }, c.fields);
    }
    static JSONValue write(const R& value) {
        constexpr std::size_t n = std::tuple_size_v<decltype(R::coding().fields)>;
        JSONObject obj;
        auto& members = obj.unsortedMembers();
        members.reserve(n);
        writeFieldsInKeyOrder(members, value, std::make_index_sequence<n>());
        return JSONValue(std::move(obj));
    }
    static void encode(JSONWriter& out, const R& value) {
        constexpr std::size_t n = std::tuple_size_v<decltype(R::coding().fields)>;
        out.put('{');
        encodeFieldsInKeyOrder(out, value, std::make_index_sequence<n>());
        out.put('}');
    }
    static std::size_t hash(const R& value) {
        std::size_t h = 0;
        static constexpr auto c = R::coding();
        std::apply([&](const auto&... f) { ((h = combineHash(h, hashField(value, f))), ...); }, c.fields);
        return h;
    }
};

// The case name a case record of a tagged union writes under the tag key.
template <class R> constexpr std::string_view caseTag() {
    constexpr auto c = R::coding();
    std::string_view name; // the first tag's case name
    std::apply([&](const auto&... f) { ((name.empty() ? (void)(name = tagName(f)) : void()), ...); },
               c.fields);
    return name;
}

template <class Base> struct VariantCases;
template <class... Cases> struct VariantCases<std::variant<Cases...>> {
    using Variant = std::variant<Cases...>;

    static bool hasTag(std::string_view tagValue) { return ((caseTag<Cases>() == tagValue) || ...); }

    template <std::size_t I = 0>
    static bool readTagged(std::string_view tagValue, const JSONValue& v, Variant& out, ReadPath& path) {
        if constexpr (I < sizeof...(Cases)) {
            using C = std::variant_alternative_t<I, Variant>;
            if (caseTag<C>() == tagValue) {
                C value{};
                readValue(v, value, path);
                out = std::move(value);
                return true;
            }
            return readTagged<I + 1>(tagValue, v, out, path);
        }
        return false;
    }

    template <std::size_t I = 0> static bool readUntagged(const JSONValue& v, Variant& out, ReadPath& path) {
        if constexpr (I < sizeof...(Cases)) {
            using C = std::variant_alternative_t<I, Variant>;
            try {
                C value{};
                readValue(v, value, path);
                out = std::move(value);
                return true;
            } catch (const DecodingError&) {
            }
            return readUntagged<I + 1>(v, out, path);
        }
        return false;
    }
};

template <CodedUnion U> struct Coder<U> {
    using Base = typename U::variant;
    static std::string_view name() { return U::unionName; }
    static void read(const JSONValue& v, U& out, ReadPath& path) {
        Base& base = out;
        if constexpr (TaggedUnion<U>) {
            const JSONObject* obj = v.objectValue();
            if (!obj) {
                if (v.isNull())
                    throwValueNotFound(path, name());
                throwTypeMismatch(path, name());
            }
            const JSONValue* t = obj->find(U::tagKey);
            if (!t)
                throwKeyNotFound(path, U::tagKey);
            std::string tagValue;
            {
                PathGuard g(path, std::string_view(U::tagKey));
                readValue(*t, tagValue, path);
                if (!VariantCases<Base>::hasTag(tagValue))
                    throwDataCorrupted(path, "unknown " + std::string(U::tagKey) + ": " + tagValue);
            }
            VariantCases<Base>::readTagged(tagValue, v, base, path);
        } else {
            // Every case gets its try, whatever the value's shape; their errors are dropped.
            if (!VariantCases<Base>::readUntagged(v, base, path))
                throwDataCorrupted(path, "no case of " + std::string(U::unionName) + " matches");
        }
    }
    static JSONValue write(const U& value) {
        return std::visit([](const auto& c) { return writeValue(c); }, static_cast<const Base&>(value));
    }
    static void encode(JSONWriter& out, const U& value) {
        std::visit([&](const auto& c) { encodeValue(out, c); }, static_cast<const Base&>(value));
    }
    static std::size_t hash(const U& value) {
        return std::visit([&](const auto& c) { return combineHash(value.index(), hashOf(c)); },
                          static_cast<const Base&>(value));
    }
};

// Throws EncodingError when the value holds a non-finite number.
void checkWritable(const JSONValue& value);

} // namespace coding

// The JSON value of a record (or of any codable value).
template <class T> JSONValue toJSON(const T& value) {
    return coding::writeValue(value);
}

// Reads a codable value from a JSON value; throws DecodingError naming the path.
template <class T> T fromJSON(const JSONValue& value) {
    T out{};
    coding::ReadPath path;
    coding::readValue(value, out, path);
    return out;
}

// Turns a value into a record: fails as a writer would on a non-finite number, then as the reader.
template <class T> T decode(const JSONValue& value) {
    coding::checkWritable(value);
    return fromJSON<T>(value);
}

// Reads a record from JSON bytes (a service reply body).
template <class T> T decodeJSON(std::string_view bytes) {
    const JSONValue document = JSONValue::parseBorrowing(bytes);
    T out{};
    coding::ReadPath path;
    coding::readValue(document, out, path);
    return out;
}

// Appends the JSON text of a record (or of any codable value) straight from the value: the same bytes
// as writing toJSON(value) with the writer's options, without building the JSONValue.
template <class T> void writeJSON(JSONWriter& out, const T& value) {
    coding::encodeValue(out, value);
}

// The JSON bytes of a record (a service request body): compact, default writer; toJSON(value).write().
template <class T> std::string encodeJSON(const T& value) {
    std::string text;
    JSONWriter out(text, {});
    writeJSON(out, value);
    out.finish();
    return text;
}

// jsonString(toJSON(value)), for models and tools.
template <class T> std::string toJSONString(const T& value) {
    std::string text;
    JSONWriter out(text, JSONWriter::plain);
    writeJSON(out, value);
    out.finish();
    return text;
}

template <class T> std::size_t hashValue(const T& value) {
    return coding::hashOf(value);
}

} // namespace vesk
