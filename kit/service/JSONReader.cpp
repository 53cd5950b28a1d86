#include "service/Coding.h"
#include "service/JSONBytes.h"
#include "service/JSONValue.h"
#include "service/NearestDouble.h"

#include "platform/Hex.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <climits>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <memory>
#include <optional>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vesk {

using namespace jsonbytes;

namespace {

// A syntax error on its way out of the nested values; each level adds its step to the path.
struct SyntaxFailure {
    std::string what;
    const char* at;
    std::vector<CodingKey> reversedPath;
};

// How many of the eight bytes of x (in memory order, little-endian) are ASCII digits before the first other
// byte. Carries can mark bytes after that one, never before.
std::size_t leadingDigits(std::uint64_t x) {
    std::uint64_t y = x ^ 0x3030303030303030; // digits become 0..9
    std::uint64_t other = (y | (y + 0x0606060606060606)) & 0xF0F0F0F0F0F0F0F0;
    return other ? static_cast<std::size_t>(std::countr_zero(other)) / 8 : 8;
}

// The value of eight ASCII digits, the first one most significant (little-endian), in three products.
std::uint32_t eightDigits(std::uint64_t x) {
    x -= 0x3030303030303030;
    x = x * 10 + (x >> 8);
    x = ((x & 0x000000FF000000FF) * (100 + (1000000ULL << 32)) +
         ((x >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32))) >>
        32;
    return static_cast<std::uint32_t>(x);
}

// mantissa * 10^scale rounded to the nearest double, when exact arithmetic can tell it cheaply: the mantissa
// and the power of ten exact as doubles (one product or quotient rounds correctly), or else, for a mantissa
// beyond 2^53, the product or quotient by 5^|scale| on 128-bit integers, rounded once.
std::optional<double> scaledDecimal(std::uint64_t mantissa, int scale) {
    static constexpr double powersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                             1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (mantissa <= (std::uint64_t{1} << 53)) {
        if (scale < -22 || scale > 22)
            return std::nullopt;
        double d = static_cast<double>(mantissa);
        return scale < 0 ? d / powersOfTen[-scale] : d * powersOfTen[scale];
    }
#ifdef __SIZEOF_INT128__
    using u128 = unsigned __int128;
    // 5^27 is the last power of five below 2^63.
    static constexpr auto powersOfFive = [] {
        std::array<std::uint64_t, 28> p{};
        p[0] = 1;
        for (std::size_t i = 1; i < p.size(); ++i)
            p[i] = p[i - 1] * 5;
        return p;
    }();
    if (scale < -27 || scale > 27)
        return std::nullopt;
    // The value is (q + a fraction that is nonzero when inexact) * 2^binary.
    u128 q;
    bool inexact = false;
    int binary;
    if (scale >= 0) {
        q = static_cast<u128>(mantissa) * powersOfFive[static_cast<std::size_t>(scale)];
        binary = scale;
    } else {
        const auto k = static_cast<std::size_t>(-scale);
        std::uint64_t divisor = powersOfFive[k];
        // First without a division: the mantissa, shifted to its top bit, times 2^(63 + length) / 5^k
        // rounded up, a product of 2^126 or more that is high by less than 2^64. When the bits below the
        // 54 kept ones reach 2^64, that excess cannot carry into them and the true value's own bits there
        // are nonzero, so no halfway case arises: the 54th bit alone rounds.
        static constexpr auto reciprocalsOfFive = [] {
            std::array<std::uint64_t, 28> r{};
            for (std::size_t i = 1; i < r.size(); ++i) {
                int length = std::bit_width(powersOfFive[i]);
                r[i] = static_cast<std::uint64_t>(((u128{1} << (63 + length)) + powersOfFive[i] - 1) /
                                                  powersOfFive[i]);
            }
            return r;
        }();
        int leading = std::countl_zero(mantissa);
        u128 product = static_cast<u128>(mantissa << leading) * reciprocalsOfFive[k];
        int dropped = 73 + static_cast<int>(product >> 127);
        if ((product & ((u128{1} << dropped) - 1)) >> 64) {
            auto top = static_cast<std::uint64_t>(product >> dropped); // 54 bits
            std::uint64_t kept = (top >> 1) + (top & 1);
            int exponent = dropped + 1 - (63 + std::bit_width(divisor) + leading + static_cast<int>(k));
            if (kept == std::uint64_t{1} << 53)
                kept >>= 1, ++exponent;
            return static_cast<double>(kept) *
                   std::bit_cast<double>(static_cast<std::uint64_t>(1023 + exponent) << 52);
        }
        // Near a halfway point: the mantissa shifted up as far as keeps the quotient within 64 bits, one
        // hardware division, and still 63 bits or more of quotient.
        int shift = 64 + (63 - std::countl_zero(divisor)) - (64 - std::countl_zero(mantissa));
        u128 n = static_cast<u128>(mantissa) << shift;
        std::uint64_t quotient, remainder;
#if defined(__x86_64__) && defined(__GNUC__)
        asm("divq %[divisor]"
            : "=a"(quotient), "=d"(remainder)
            : [divisor] "r"(divisor), "a"(static_cast<std::uint64_t>(n)),
              "d"(static_cast<std::uint64_t>(n >> 64)));
#else
        quotient = static_cast<std::uint64_t>(n / divisor);
        remainder = static_cast<std::uint64_t>(n % divisor);
#endif
        q = quotient;
        inexact = remainder != 0;
        binary = scale - shift;
    }
    auto high = static_cast<std::uint64_t>(q >> 64);
    int bits = high ? 128 - std::countl_zero(high) : 64 - std::countl_zero(static_cast<std::uint64_t>(q));
    int drop = bits - 53; // at least 1: q is at least 2^54
    u128 rest = q & ((u128{1} << drop) - 1);
    u128 half = u128{1} << (drop - 1);
    auto kept = static_cast<std::uint64_t>(q >> drop);
    binary += drop;
    if (rest > half || (rest == half && (inexact || (kept & 1)))) {
        if (++kept == std::uint64_t{1} << 53)
            kept >>= 1, ++binary;
    }
    // A power of two in the normal range: the product is exact.
    double power = std::bit_cast<double>(static_cast<std::uint64_t>(1023 + binary) << 52);
    return static_cast<double>(kept) * power;
#else
    return std::nullopt;
#endif
}

// The character each one-letter escape stands for, by its letter; 0 for the others.
constexpr auto unescapedLetters = [] {
    std::array<char, 256> t{};
    const char pairs[][2] = {{'"', '"'},  {'\\', '\\'}, {'/', '/'},  {'b', '\b'},
                             {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'}};
    for (const auto& [letter, c] : pairs)
        t[static_cast<unsigned char>(letter)] = c;
    return t;
}();

// The value of each hexadecimal digit, either case, by its byte; 0xFF for other bytes.
constexpr auto hexValues = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[static_cast<std::size_t>(c)] =
            static_cast<std::uint8_t>(hexDigitValue(static_cast<char>(c)) & 0xFF);
    return t;
}();

// The value of the four hexadecimal digits at p, or more than 0xFFFF when one is not a digit.
inline unsigned fourHexDigits(const char* p) {
    auto v = [p](int i) { return unsigned{hexValues[static_cast<unsigned char>(p[i])]}; };
    unsigned a = v(0), b = v(1), c = v(2), d = v(3);
    return (a << 12 | b << 8 | c << 4 | d) | ((a | b | c | d) & 0xF0) << 16;
}

// A stack that grows by blocks, so that what it holds never moves, and keeps its slots constructed from one
// use to the next: a value moved out leaves its slot empty (a null value, an empty key).
template <class T> class BlockStack {
public:
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return blocks_[i / blockSize][i % blockSize]; }

    // The next slot, empty.
    T& push() {
        if (size_ == blocks_.size() * blockSize)
            blocks_.push_back(std::make_unique<T[]>(blockSize));
        return (*this)[size_++];
    }

    // Moves the values from mark on to the end of c, each by move into an empty place, and drops them.
    template <class Container, class Move> void moveOut(std::size_t mark, Container& c, Move move) {
        const std::size_t at = c.size();
        c.resize(at + size_ - mark);
        for (std::size_t i = mark; i < size_; ++i)
            move((*this)[i], c[at + i - mark]);
        size_ = mark;
    }

    // Empties the slots a failed read left filled, and gives back the blocks beyond the first keptBlocks.
    void clear(std::size_t keptBlocks) {
        for (std::size_t i = 0; i < size_; ++i)
            (*this)[i] = T{};
        size_ = 0;
        if (blocks_.size() > keptBlocks)
            blocks_.resize(keptBlocks);
    }

private:
    static constexpr std::size_t blockSize = 1024;
    std::vector<std::unique_ptr<T[]>> blocks_;
    std::size_t size_ = 0;
};

// The keys of the last object read at a depth whose keys came out of order, in the order read, with the
// place of each among them sorted: the next objects of that shape put their members straight into place.
class KeyOrder {
public:
    static constexpr std::size_t mostKeys = 64, mostBytes = 2048;

    std::size_t size() const { return ends_.size(); }
    std::string_view key(std::size_t i) const {
        std::size_t from = i ? ends_[i - 1] : 0;
        return {keys_.data() + from, ends_[i] - from};
    }
    std::size_t place(std::size_t i) const { return places_[i]; }

    void forget() { ends_.clear(); }

    // Learns the order of members, an object's keys as read, before they are sorted.
    bool learn(const JSONObject::Members& members) {
        forget();
        if (members.size() > mostKeys)
            return false;
        keys_.clear();
        for (const auto& m : members) {
            if (keys_.size() + m.first.size() > mostBytes) {
                forget();
                return false;
            }
            keys_ += m.first;
            ends_.push_back(static_cast<std::uint32_t>(keys_.size()));
        }
        return true;
    }
    // Finds each key learnt among the same members sorted; forgets them if some were equal.
    void placeIn(const JSONObject::Members& sorted) {
        if (sorted.size() != size()) {
            forget();
            return;
        }
        for (std::size_t i = 0; i < size(); ++i) {
            auto at =
                std::lower_bound(sorted.begin(), sorted.end(), key(i),
                                 [](const auto& m, std::string_view k) { return keyBefore(m.first, k); });
            places_[i] = static_cast<std::uint8_t>(at - sorted.begin());
        }
    }

private:
    std::string keys_;
    std::vector<std::uint32_t> ends_;
    std::uint8_t places_[mostKeys];
};

constexpr int hintedDepths = 32;

// The gathering stacks and the buffer for texts with escapes, kept by each thread from one document to the
// next so that reading allocates for the values alone. What grew beyond a bound is given back. Key orders
// are kept too: documents of one kind come again.
struct ReaderBuffers {
    BlockStack<JSONValue> elements;
    BlockStack<JSONObject::Member> members;
    std::string unescaped;
    KeyOrder keyOrders[hintedDepths];

    void clear() {
        constexpr std::size_t keptBlocks = 16;
        elements.clear(keptBlocks);
        members.clear(keptBlocks);
        if (unescaped.capacity() > (std::size_t{1} << 20))
            std::string().swap(unescaped);
    }
};
thread_local ReaderBuffers readerBuffers;

} // namespace

// Reads one document. Texts, numbers and literals are built in place (in the container being gathered, or
// in the string of a value or key), so that each is copied from the text once and moved at most once.
class JSONReader {
public:
    // Borrowing leaves long texts without escapes in text (see JSONValue::parseBorrowing).
    JSONReader(std::string_view text, bool borrowing)
        : borrowing_(borrowing), begin_(text.data()), p_(text.data()), end_(text.data() + text.size()),
          elements_(readerBuffers.elements), members_(readerBuffers.members),
          unescaped_(readerBuffers.unescaped), keyOrders_(readerBuffers.keyOrders) {}
    // Whatever a failed read left on the stacks goes.
    ~JSONReader() {
        readerBuffers.clear();
        if (arena_) {
            arena_->close();
            arena_->release();
        }
    }
    JSONReader(const JSONReader&) = delete;
    JSONReader& operator=(const JSONReader&) = delete;

    JSONValue document() {
        try {
            skipSpace();
            JSONValue v;
            value(0, v);
            skipSpace();
            if (p_ != end_)
                fail("unexpected text after the value");
            return v;
        } catch (SyntaxFailure& f) {
            CodingPath path(f.reversedPath.rbegin(), f.reversedPath.rend());
            auto [line, column] = lineAndColumn(f.at);
            throw DecodingError::syntax(
                std::move(path), fmt::format("not valid JSON: {} (line {}, column {})", f.what, line, column),
                static_cast<std::size_t>(f.at - begin_));
        }
    }

private:
    [[noreturn]] void fail(std::string_view what) { throw SyntaxFailure{std::string(what), p_, {}}; }

    // Columns count characters, not bytes.
    std::pair<std::size_t, std::size_t> lineAndColumn(const char* at) const {
        std::size_t line = 1, column = 1;
        for (const char* q = begin_; q < at && q < end_; ++q) {
            if (*q == '\n')
                ++line, column = 1;
            else if ((static_cast<unsigned char>(*q) & 0xC0) != 0x80)
                ++column;
        }
        return {line, column};
    }

    void skipSpace() {
        while (p_ < end_ && static_cast<unsigned char>(*p_) <= ' ' &&
               (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }

    void literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() ||
            std::memcmp(p_, word.data(), word.size()) != 0)
            fail("unexpected character");
        p_ += word.size();
    }

    // Puts a payload into a value that is still null.
    template <class T, class... Args>
    static T& place(JSONValue& out, JSONValue::Kind kind, T JSONValue::Payload::*slot, Args&&... args) {
        T* payload = new (&(out.p_.*slot)) T(std::forward<Args>(args)...);
        out.kind_ = kind;
        return *payload;
    }

    // Numbers, the most common values of large arrays, are read without the turn through value.
    bool startsNumber() const {
        return p_ != end_ && (static_cast<unsigned char>(*p_ - '0') < 10 || *p_ == '-');
    }

    // Reads the value at p_ into out, a null value. Out can lie on a gathering stack: the stacks never move
    // what they hold.
    void value(int depth, JSONValue& out) {
        if (p_ == end_)
            fail("unexpected end of text");
        switch (*p_) {
        case 'n':
            literal("null");
            return;
        case 't':
            literal("true");
            place(out, JSONValue::Kind::boolean, &JSONValue::Payload::boolean, true);
            return;
        case 'f':
            literal("false");
            place(out, JSONValue::Kind::boolean, &JSONValue::Payload::boolean, false);
            return;
        case '"':
            text(out);
            return;
        case '[':
            array(depth + 1, out);
            return;
        case '{':
            object(depth + 1, out);
            return;
        default:
            if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
                numberInto(out);
                return;
            }
            fail("unexpected character");
        }
    }

    // A container's values go straight into its own storage, made as large as the largest of its kind read
    // so far at its depth (arrays of records of one shape then move nothing), or else gather on a shared
    // stack and then move into storage of their exact count: the first at a depth, and large ones.
    static constexpr std::size_t largestHint = 64;
    struct Hints {
        std::uint8_t elements[hintedDepths] = {}, members[hintedDepths] = {};
    };

    // Fills container with what read reads into the container it is given: this one, or the shared stack
    // and then this one. most holds the largest counts so far by depth.
    template <class Container, class Stack, class Read>
    static void fill(Container& container, Stack& stack, std::uint8_t* most, int depth, Read read) {
        std::size_t size = depth < hintedDepths ? most[depth] : 0;
        if (size && size <= largestHint) {
            container.reserve(size);
            read(container);
            if (container.size() < container.capacity() / 2)
                container.shrink_to_fit();
        } else {
            const std::size_t mark = stack.size();
            read(stack);
            stack.moveOut(mark, container, [](auto& from, auto& to) { relocate(from, to); });
        }
        if (depth < hintedDepths && most[depth] <= largestHint)
            most[depth] = static_cast<std::uint8_t>(
                std::min(std::max<std::size_t>(most[depth], container.size()), largestHint + 1));
    }

    // Moves a value gathered on a stack into a null place, leaving its slot null: its bytes as they are, as
    // no part of an array, object or number points into the value itself, or a text by its move.
    static void relocate(JSONValue& from, JSONValue& to) {
        if (from.kind_ == JSONValue::Kind::string) {
            to = std::move(from);
            return;
        }
        std::memcpy(static_cast<void*>(&to), static_cast<const void*>(&from), sizeof(JSONValue));
        from.kind_ = JSONValue::Kind::null;
        from.flags_.store(0, std::memory_order_relaxed);
    }
    static void relocate(JSONObject::Member& from, JSONObject::Member& to) {
        to.first = std::move(from.first);
        relocate(from.second, to.second);
    }

    // Steps past the bracket that opens a container at depth.
    void enter(int depth) {
        if (depth > JSONValue::maxDepth)
            fail("values nested too deeply");
        ++p_;
        skipSpace();
        openArena();
    }
    // Steps past the closing bracket when the container is empty.
    bool closesEmpty(char close) {
        if (p_ == end_ || *p_ != close)
            return false;
        ++p_;
        return true;
    }

    void text(JSONValue& out) {
        std::string_view t = string(true);
        if (borrowing_ && t.data() >= begin_ && t.data() < end_) {
            place(out, JSONValue::Kind::string, &JSONValue::Payload::string, t, JSONString::Borrowing{});
        } else if (arena_ && t.data() == arena_->scratch() && t.size() > JSONString::insideCapacity) {
            arena_->keepScratch(t.size());
            place(out, JSONValue::Kind::string, &JSONValue::Payload::string, t, arena_, JSONString::Kept{});
        } else {
            place(out, JSONValue::Kind::string, &JSONValue::Payload::string, t, arena_);
        }
    }

    void array(int depth, JSONValue& out) {
        enter(depth);
        auto& elements = place(out, JSONValue::Kind::array, &JSONValue::Payload::array, elementAllocator_);
        if (closesEmpty(']'))
            return;
        std::uint32_t holds = 0;
        fill(elements, elements_, hints_.elements, depth,
             [&](auto& into) { holds = readElements(depth, into); });
        settle(out, holds);
    }

    void object(int depth, JSONValue& out) {
        enter(depth);
        auto& obj = place(out, JSONValue::Kind::object, &JSONValue::Payload::object, memberAllocator_);
        if (closesEmpty('}'))
            return;
        Members read;
        KeyOrder* order = depth < hintedDepths ? &keyOrders_[depth] : nullptr;
        if (order && order->size()) {
            read = readMembersInOrder(depth, obj.unsortedMembers(), *order);
        } else {
            fill(obj.unsortedMembers(), members_, hints_.members, depth,
                 [&](auto& into) { read = readMembers(depth, into, into.size()); });
        }
        if (!read.ascending) {
            bool learning = order && order->learn(obj.unsortedMembers());
            // Of keys read twice the last wins: the others and their holds are gone.
            obj.normalize();
            if (learning)
                order->placeIn(obj.unsortedMembers());
            read.holds = 0;
            for (const auto& [key, value] : obj)
                read.holds = joined(read.holds, holdsOf(key, value));
        }
        settle(out, read.holds);
    }

    // What a value read gives back when its container goes whole: the holds it took on the document's arena,
    // or apart when it owns storage elsewhere (a key too long to lie inside its string) and must be let
    // go on its own.
    static constexpr std::uint32_t apart = UINT32_MAX;
    static std::uint32_t joined(std::uint32_t a, std::uint32_t b) {
        std::uint64_t sum = std::uint64_t{a} + b;
        return sum >= apart ? apart : static_cast<std::uint32_t>(sum);
    }
    static std::uint32_t holdsOf(const JSONValue& v) {
        switch (v.kind_) {
        case JSONValue::Kind::string:
            return v.p_.string.ownsText() ? (v.p_.string.inside() ? 0 : apart) : v.p_.string.arena() != nullptr;
        case JSONValue::Kind::array:
        case JSONValue::Kind::object:
            // An empty container holds the arena by its allocator alone.
            return v.has(JSONValue::intact) ? v.holds_ : v.isEmptyContainer() ? 1 : apart;
        default:
            return 0;
        }
    }
    static std::uint32_t holdsOf(const std::string& key, const JSONValue& v) {
        auto at = reinterpret_cast<std::uintptr_t>(key.data()), self = reinterpret_cast<std::uintptr_t>(&key);
        return at - self < sizeof key ? holdsOf(v) : apart;
    }

    // Marks a container read whole as intact, when nothing in it owns storage outside the arena.
    static void settle(JSONValue& out, std::uint32_t holds) {
        if (holds == apart)
            return;
        out.holds_ = holds + 1; // and its own allocator's
        out.flags_.store(JSONValue::intact, std::memory_order_relaxed);
    }

    // A new empty place at the end of a container being filled or of a stack, for a value or a member.
    static JSONValue& pushed(JSONValue::Array& into) { return into.emplace_back(); }
    static JSONValue& pushed(BlockStack<JSONValue>& into) { return into.push(); }
    static JSONObject::Member& pushed(JSONObject::Members& into, std::string_view key) {
        return into.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                                 std::forward_as_tuple());
    }
    static JSONObject::Member& pushed(BlockStack<JSONObject::Member>& into, std::string_view key) {
        JSONObject::Member& m = into.push();
        m.first.assign(key);
        return m;
    }

    // Reads the elements after '[' up to and past ']' onto the end of into. Returns their holds.
    template <class Elements> std::uint32_t readElements(int depth, Elements& into) {
        std::size_t index = 0;
        std::uint32_t holds = 0;
        bool inValue = false;
        try {
            for (;;) {
                skipSpace();
                inValue = true;
                JSONValue& element = pushed(into);
                if (startsNumber()) {
                    numberInto(element); // holds nothing
                } else {
                    value(depth, element);
                    holds = joined(holds, holdsOf(element));
                }
                inValue = false;
                ++index;
                skipSpace();
                if (p_ == end_)
                    fail("unexpected end of text in an array");
                if (*p_ == ',') {
                    ++p_;
                    continue;
                }
                if (*p_ == ']') {
                    ++p_;
                    return holds;
                }
                fail("expected ',' or ']'");
            }
        } catch (SyntaxFailure& f) {
            if (inValue)
                f.reversedPath.emplace_back(index);
            throw;
        }
    }

    // Whether the keys came in strictly ascending order, as an object keeps them, and the members' holds.
    struct Members {
        bool ascending = true;
        std::uint32_t holds = 0;
    };

    // A member after its key: ':' and the value, whose holds join `holds`; then true past a ',' and false
    // past the closing '}'. `inValue` is set while the value is read, for the path of a failure in it.
    template <class Member>
    [[gnu::always_inline]] bool memberRest(int depth, Member& member, std::uint32_t& holds, bool& inValue) {
        skipSpace();
        if (p_ == end_ || *p_ != ':')
            fail("expected ':'");
        ++p_;
        skipSpace();
        inValue = true;
        if (startsNumber())
            numberInto(member.second);
        else
            value(depth, member.second);
        holds = joined(holds, holdsOf(member.first, member.second));
        inValue = false;
        skipSpace();
        if (p_ == end_)
            fail("unexpected end of text in an object");
        if (*p_ == ',') {
            ++p_;
            return true;
        }
        if (*p_ != '}')
            fail("expected ',' or '}'");
        ++p_;
        return false;
    }

    // Reads the members after '{' (or after those read from first on) up to and past '}' onto the end of
    // into, as readElements does.
    template <class Into> Members readMembers(int depth, Into& into, const std::size_t first) {
        std::size_t at = 0; // the member being read; nested objects can push onto the same stack
        bool ascending = true;
        std::uint32_t holds = 0;
        bool inValue = false;
        try {
            for (;;) {
                skipSpace();
                if (p_ == end_ || *p_ != '"')
                    fail("expected a key");
                at = into.size();
                std::string_view key = string(false);
                if (at > first && ascending)
                    ascending = keyBefore(into[at - 1].first, key);
                pushed(into, key);
                if (!memberRest(depth, into[at], holds, inValue))
                    return {ascending, holds};
            }
        } catch (SyntaxFailure& f) {
            if (inValue)
                f.reversedPath.emplace_back(into[at].first);
            throw;
        }
    }

    // Reads the members after '{' into the places that order gives them, while their keys come as in it, so
    // that they come out sorted; from the first other key on, as readMembers does, and order is forgotten.
    Members readMembersInOrder(int depth, JSONObject::Members& into, KeyOrder& order) {
        const std::size_t size = order.size();
        into.resize(size);
        std::uint64_t placed = 0;
        std::uint32_t holds = 0;
        std::size_t index = 0, at = 0;
        bool inValue = false;
        // Drops the places no key filled; the rest stay sorted.
        auto keepPlaced = [&] {
            std::size_t kept = 0;
            for (std::size_t i = 0; i < size; ++i) {
                if (placed >> i & 1) {
                    if (kept != i)
                        into[kept] = std::move(into[i]);
                    ++kept;
                }
            }
            into.resize(kept);
        };
        try {
            for (;;) {
                skipSpace();
                if (p_ == end_ || *p_ != '"')
                    fail("expected a key");
                const char* const keyAt = p_;
                std::string_view key = string(false);
                if (index == size || key != order.key(index)) {
                    order.forget();
                    keepPlaced();
                    p_ = keyAt;
                    Members rest = readMembers(depth, into, 0);
                    rest.holds = joined(rest.holds, holds);
                    return rest;
                }
                at = order.place(index++);
                auto& member = into[at];
                std::construct_at(&member.first, key); // over an empty key, which owns nothing
                placed |= std::uint64_t{1} << at;
                if (!memberRest(depth, member, holds, inValue)) {
                    if (index < size)
                        keepPlaced();
                    return {true, holds};
                }
            }
        } catch (SyntaxFailure& f) {
            if (inValue)
                f.reversedPath.emplace_back(into[at].first);
            throw;
        }
    }

    unsigned hex4() {
        if (end_ - p_ < 4)
            fail("unexpected end of text in an escape");
        unsigned u = fourHexDigits(p_);
        if (u > 0xFFFF)
            fail("invalid \\u escape");
        p_ += 4;
        return u;
    }

    // Writes the UTF-8 form of a code point below 0x110000 and returns its length.
    static std::size_t encodeUTF8(char* out, unsigned cp) {
        if (cp < 0x80) {
            out[0] = static_cast<char>(cp);
            return 1;
        }
        if (cp < 0x800) {
            out[0] = static_cast<char>(0xC0 | (cp >> 6));
            out[1] = static_cast<char>(0x80 | (cp & 0x3F));
            return 2;
        }
        if (cp < 0x10000) {
            out[0] = static_cast<char>(0xE0 | (cp >> 12));
            out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out[2] = static_cast<char>(0x80 | (cp & 0x3F));
            return 3;
        }
        out[0] = static_cast<char>(0xF0 | (cp >> 18));
        out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[3] = static_cast<char>(0x80 | (cp & 0x3F));
        return 4;
    }

    // Where a text with escapes is put together: the reader's buffer, kept at its full size so that growing
    // it is the only time it is filled.
    struct Unescaped {
        char* out = nullptr;
        std::size_t size = 0, capacity = 0;
        bool inArena = false;
    };

    // Makes room for a few more bytes after the unescaped text: in the arena's scratch while it lasts, so
    // that a text kept there is not copied again, then in the reader's buffer.
    [[gnu::always_inline]] void room(Unescaped& u, std::size_t more) {
        if (u.capacity < u.size + more) [[unlikely]]
            grow(u, more);
    }
    [[gnu::noinline]] void grow(Unescaped& u, std::size_t more) {
        if (unescaped_.size() < u.size + more)
            unescaped_.resize(std::max<std::size_t>(2 * unescaped_.size(), u.size + more + 64));
        if (u.inArena) {
            std::memcpy(unescaped_.data(), u.out, u.size);
            u.inArena = false;
        }
        u.out = unescaped_.data();
        u.capacity = unescaped_.size();
    }

    // Returns the end of the plain characters from p on (no quote, backslash, control character), adding
    // their count to u.size and noting in nonASCII whether there were others than ASCII among them (or
    // perhaps just after them). With Copy it appends them to the unescaped text as well, copying whole
    // blocks as it scans them.
    template <bool Copy>
    [[gnu::always_inline]] const char* plainRun(const char* p, Unescaped& u, bool& nonASCII) {
        const char* const end = end_;
#ifdef __SSE2__
        const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'),
                      lastControl = _mm_set1_epi8(0x1F);
        while (end - p >= 16) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            if constexpr (Copy) {
                room(u, 16);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(u.out + u.size), x);
            }
            __m128i special = _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash));
            special = _mm_or_si128(special, _mm_cmpeq_epi8(_mm_min_epu8(x, lastControl), x));
            unsigned stop = static_cast<unsigned>(_mm_movemask_epi8(special));
            unsigned high = static_cast<unsigned>(_mm_movemask_epi8(x));
            if (stop) {
                unsigned plain = static_cast<unsigned>(std::countr_zero(stop));
                nonASCII |= (high & ((1u << plain) - 1)) != 0;
                u.size += plain;
                return p + plain;
            }
            nonASCII |= high != 0;
            p += 16, u.size += 16;
        }
#endif
        while (end - p >= 8) {
            std::uint64_t x = load8(p);
            if constexpr (Copy) {
                room(u, 8);
                std::memcpy(u.out + u.size, &x, 8);
            }
            std::uint64_t mask = bytesEqual(x, '"') | bytesEqual(x, '\\') | bytesBelow(x, 0x20);
            std::size_t plain = mask ? firstMarked(mask) : 8;
            nonASCII |= (x & highBits) != 0; // perhaps bytes past the run too: a check more, no harm
            p += plain, u.size += plain;
            if (mask)
                return p;
        }
        if constexpr (Copy)
            room(u, 8); // the tail is shorter
        for (; p < end; ++p, ++u.size) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (c == '"' || c == '\\' || c < 0x20)
                break;
            nonASCII |= c >= 0x80;
            if constexpr (Copy)
                u.out[u.size] = static_cast<char>(c);
        }
        return p;
    }

    // Fails at the first ill-formed character from start to p_.
    void checkUTF8(const char* start, bool nonASCII) {
        if (!nonASCII || isValidUTF8(std::string_view(start, static_cast<std::size_t>(p_ - start))))
            return;
        for (const char* q = start; q < p_;) {
            std::size_t n = static_cast<unsigned char>(*q) < 0x80
                                ? 1
                                : utf8SequenceLength(reinterpret_cast<const unsigned char*>(q),
                                                     reinterpret_cast<const unsigned char*>(end_));
            if (n == 0) {
                p_ = q;
                break;
            }
            q += n;
        }
        fail("invalid UTF-8 in a string");
    }

    // Reads a text: a view of the document, or of the arena's scratch (when toKeep) or the buffer where one
    // with escapes is put together (good until the next text). A text in the scratch is gone with the next
    // storage taken from the arena: only a value, kept at once, goes there; never a key. Escapes are ASCII
    // and put out whole characters, so the text is well-formed when its bytes in the document are: they are
    // checked once, at the end or at the first fault.
    std::string_view string(bool toKeep) {
        const char* const first = ++p_; // after the opening quote
        bool nonASCII = false;
        Unescaped u;
        const char* p = plainRun<false>(first, u, nonASCII);
        if (p < end_ && *p == '"') {
            p_ = p;
            checkUTF8(first, nonASCII);
            ++p_;
            return {first, u.size};
        }
        try {
            if (toKeep && arena_ && arena_->scratchRoom() >= u.size + 4) {
                u.out = arena_->scratch();
                u.capacity = arena_->scratchRoom();
                u.inArena = true;
            }
            room(u, 4);
            std::memcpy(u.out, first, u.size);
            for (;;) {
                if (p == end_ || *p == '"')
                    break;
                if (static_cast<unsigned char>(*p) < 0x20) {
                    p_ = p;
                    fail("control character in a string");
                }
                // Escapes one after another, as whole texts in \u escapes come, before the next plain run.
                do {
                    room(u, 4);
                    p = unescape(p, u.out + u.size, u.size);
                } while (p < end_ && *p == '\\');
                p = plainRun<true>(p, u, nonASCII);
            }
            p_ = p;
            if (p == end_)
                fail("unterminated string");
        } catch (SyntaxFailure&) {
            checkUTF8(first, true); // an ill-formed character before the fault comes first
            throw;
        }
        checkUTF8(first, nonASCII);
        ++p_;
        return {u.out, u.size};
    }

    // Reads the escape at p (a backslash) into out, at most 4 bytes, adds its length to size, and returns
    // the end of the escape.
    [[gnu::always_inline]] const char* unescape(const char* p, char* out, std::size_t& size) {
        if (end_ - p >= 2) [[likely]] {
            if (char c = unescapedLetters[static_cast<unsigned char>(p[1])]) {
                *out = c;
                ++size;
                return p + 2;
            }
            if (p[1] == 'u' && end_ - p >= 6) {
                unsigned cp = fourHexDigits(p + 2);
                if (cp < 0xD800 || (cp > 0xDFFF && cp <= 0xFFFF)) {
                    size += encodeUTF8(out, cp);
                    return p + 6;
                }
            }
        }
        // Surrogates and faults.
        p_ = p;
        size += escape(out);
        return p_;
    }

    // Reads the escape at p_ (other than the one-letter ones) into out, at most 4 bytes, and returns its
    // length.
    std::size_t escape(char* out) {
        ++p_; // backslash
        if (p_ == end_)
            fail("unterminated string");
        if (*p_ != 'u')
            fail("invalid escape");
        ++p_;
        unsigned u = hex4();
        if (u >= 0xD800 && u <= 0xDBFF) {
            // A high surrogate needs an escaped low one after it; an unpaired one becomes U+FFFD.
            if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
                const char* save = p_;
                p_ += 2;
                unsigned lo = hex4();
                if (lo >= 0xDC00 && lo <= 0xDFFF)
                    return encodeUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                p_ = save;
            }
            return encodeUTF8(out, 0xFFFD);
        }
        if (u >= 0xDC00 && u <= 0xDFFF)
            return encodeUTF8(out, 0xFFFD);
        return encodeUTF8(out, u);
    }

    static bool isDigit(char c) {
        return c >= '0' && c <= '9';
    }

    // Adds the digits from p on to mantissa while it holds at most 19 (up to eight at a time where it can),
    // then steps over any more; returns the end of the digits and counts them all in digits.
    const char* digitRun(const char* p, std::uint64_t& mantissa, int& digits) const {
        static constexpr std::uint64_t powersOfTen[] = {1,      10,      100,      1000,     10000,
                                                        100000, 1000000, 10000000, 100000000};
        if constexpr (std::endian::native == std::endian::little) {
            while (end_ - p >= 8) {
                std::uint64_t x = load8(p);
                std::size_t n = leadingDigits(x);
                if (n == 0)
                    return p;
                // Those of the n digits the mantissa holds, moved up after zeros: "123" reads as "00000123".
                std::size_t held = n;
                if (digits + static_cast<int>(n) > 19) [[unlikely]]
                    held = static_cast<std::size_t>(std::max(0, 19 - digits));
                if (held) [[likely]] {
                    if (held < 8)
                        x = (x << (8 * (8 - held))) | (0x3030303030303030 >> (8 * held));
                    mantissa = mantissa * powersOfTen[held] + eightDigits(x);
                }
                p += n, digits += static_cast<int>(n);
                if (n < 8)
                    return p;
            }
        }
        for (; p < end_ && isDigit(*p); ++p, ++digits)
            if (digits < 19)
                mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
        return p;
    }

    // Reads a number into a value that is still null. Written in place, field by field: a Number returned
    // from a call and copied whole waits for its stores to land.
    [[gnu::noinline]] void numberInto(JSONValue& out) {
        place(out, JSONValue::Kind::number, &JSONValue::Payload::number, number());
    }

    [[gnu::always_inline]] JSONValue::Number number() {
        // A local position: the compiler cannot keep p_ in a register across the character loads.
        const char* const start = p_;
        const char* p = p_;
        auto invalid = [&](const char* at) {
            p_ = at;
            fail("invalid number");
        };
        bool negative = *p == '-';
        if (negative)
            ++p;
        if (p == end_)
            invalid(p);
        // The first 19 digits, integer and fraction alike, and how many of the fraction's are among them.
        std::uint64_t mantissa = 0;
        int digits = 0, fractionDigits = 0;
        if (*p == '0') {
            ++p, digits = 1;
        } else if (*p >= '1' && *p <= '9') {
            p = digitRun(p, mantissa, digits);
        } else {
            invalid(p);
        }
        const int integerDigits = digits;
        bool whole = true;
        if (p < end_ && *p == '.') {
            whole = false;
            ++p;
            if (p == end_ || !isDigit(*p))
                invalid(p);
            int before = digits;
            p = digitRun(p, mantissa, digits);
            fractionDigits = std::min(digits, 19) - std::min(before, 19);
        }
        int exponent = 0;
        if (p < end_ && (*p == 'e' || *p == 'E')) {
            whole = false;
            ++p;
            bool negativeExponent = p < end_ && *p == '-';
            if (p < end_ && (*p == '+' || *p == '-'))
                ++p;
            if (p == end_ || !isDigit(*p))
                invalid(p);
            for (; p < end_ && isDigit(*p); ++p)
                if (exponent < 100000)
                    exponent = exponent * 10 + (*p - '0');
            if (negativeExponent)
                exponent = -exponent;
        }
        p_ = p;
        // Integers of the signed 64-bit range keep their exact value beside the double; others of 19 digits
        // convert rounding to nearest.
        if (whole && digits <= 19) {
            if (!negative && mantissa <= static_cast<std::uint64_t>(INT64_MAX))
                return JSONValue::integer(static_cast<long long>(mantissa));
            if (negative && mantissa == 0)
                return JSONValue::Number{-0.0};
            if (negative && mantissa <= static_cast<std::uint64_t>(INT64_MAX) + 1)
                return JSONValue::integer(static_cast<long long>(0 - mantissa));
            double d = static_cast<double>(mantissa);
            return JSONValue::Number{.value = negative ? -d : d, .beyondIntegers = true};
        }
        // The power of ten of the digits held: those dropped from a long integer part raise it.
        int scale = exponent - fractionDigits + std::max(0, integerDigits - 19);
        auto rounded = [&](double d) {
            if (d == std::numeric_limits<double>::infinity()) {
                p_ = start;
                fail("number out of range");
            }
            return JSONValue::Number{.value = negative ? -d : d, .beyondIntegers = whole};
        };
        if (digits <= 19) {
            // Every digit held: exact arithmetic rounds once where it can, else the products decide.
            if (auto d = scaledDecimal(mantissa, scale))
                return rounded(*d);
            if (auto d = nearestDouble(mantissa, scale))
                return rounded(*d);
        } else if (mantissa != 0) {
            // The digits dropped lie between the mantissa held and one more: one double for both settles it.
            auto low = nearestDouble(mantissa, scale), high = nearestDouble(mantissa + 1, scale);
            if (low && high && *low == *high)
                return rounded(*low);
        }
        double d = 0;
        auto r = std::from_chars(start, p_, d);
        if (whole && r.ec == std::errc()) {
            // Near -2^63 such a number rounds to a double that looks like a valid integer; mark it.
            return JSONValue::Number{.value = d, .beyondIntegers = true};
        }
        if (r.ec == std::errc::result_out_of_range) {
            if (tinyMagnitude(start, p_))
                return JSONValue::Number{negative ? -0.0 : 0.0};
            p_ = start;
            fail("number out of range");
        }
        if (r.ec != std::errc() || r.ptr != p_) {
            p_ = start;
            fail("invalid number");
        }
        return JSONValue::Number{d};
    }

    // Whether a number that from_chars could not hold underflows (rather than overflows).
    static bool tinyMagnitude(const char* p, const char* end) {
        if (*p == '-')
            ++p;
        long digitsBeforePoint = 0;
        long leadingZerosAfterPoint = 0;
        bool nonzeroSeen = false, afterPoint = false;
        long exponent = 0;
        for (; p < end; ++p) {
            char c = *p;
            if (c == '.') {
                afterPoint = true;
            } else if (c == 'e' || c == 'E') {
                const char* e = p + 1;
                if (e < end && *e == '+')
                    ++e;
                if (std::from_chars(e, end, exponent).ec == std::errc::result_out_of_range)
                    exponent = *e == '-' ? LONG_MIN / 2 : LONG_MAX / 2;
                break;
            } else if (!nonzeroSeen) {
                if (c != '0')
                    nonzeroSeen = true;
                else if (afterPoint)
                    ++leadingZerosAfterPoint;
                if (nonzeroSeen && !afterPoint)
                    ++digitsBeforePoint;
            } else if (!afterPoint) {
                ++digitsBeforePoint;
            }
        }
        long magnitude = (digitsBeforePoint > 0 ? digitsBeforePoint : -leadingZerosAfterPoint) + exponent;
        return magnitude < 0;
    }

    // The arena for this document's arrays and objects, opened with the first of them.
    void openArena() {
        if (arena_)
            return;
        arena_ = JSONArena::open(static_cast<std::size_t>(end_ - begin_));
        elementAllocator_ = JSONAllocator<JSONValue>(arena_);
        memberAllocator_ = JSONAllocator<JSONObject::Member>(arena_);
    }

    const bool borrowing_;
    JSONArena* arena_ = nullptr;
    JSONAllocator<JSONValue> elementAllocator_;
    JSONAllocator<JSONObject::Member> memberAllocator_;
    Hints hints_;
    const char* begin_;
    const char* p_;
    const char* end_;
    BlockStack<JSONValue>& elements_;
    BlockStack<JSONObject::Member>& members_;
    std::string& unescaped_;
    KeyOrder* const keyOrders_;
};

JSONValue JSONValue::parse(std::string_view text) {
    return JSONReader(text, false).document();
}

JSONValue JSONValue::parseBorrowing(std::string_view text) {
    return JSONReader(text, true).document();
}

} // namespace vesk
