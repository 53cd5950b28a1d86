#include "service/Coding.h"
#include "service/JSONValue.h"

#include <gtest/gtest.h>

#include <optional>

using namespace vesk;

namespace {

enum class Grade { again, hard, good, easy };
constexpr auto enumCases(Grade) {
    return std::array{std::pair{Grade::again, std::string_view("again")}, std::pair{Grade::hard, std::string_view("hard")},
                      std::pair{Grade::good, std::string_view("good")}, std::pair{Grade::easy, std::string_view("easy")}};
}

struct Item {
    std::string say;
    std::optional<std::int64_t> count;
    std::optional<std::string> note;
    Grade grade = Grade::again;
    static constexpr auto coding() {
        return record("Item", field("say", &Item::say), field("count", &Item::count), nullable("note", &Item::note),
                      field("grade", &Item::grade));
    }
    bool operator==(const Item&) const = default;
};

struct Holder {
    std::vector<Item> items;
    static constexpr auto coding() { return record("Holder", field("items", &Holder::items)); }
    bool operator==(const Holder&) const = default;
};

} // namespace

TEST(JSONValue, ReadsAndWritesBack) {
    auto v = JSONValue::parse(R"([1, "s", null, {"k": [true]}])");
    ASSERT_TRUE(v.isArray());
    EXPECT_EQ(v.write(), R"([1,"s",null,{"k":[true]}])");
    EXPECT_EQ(jsonString(JSONValue::parse(R"({"b":1,"a":"x/y","c":2.0,"d":0.5})")), R"({"a":"x/y","b":1,"c":2,"d":0.5})");
}

TEST(Coding, PathsInErrors) {
    auto bad = JSONValue::parse(R"({"items":[{"say":"a","note":null,"grade":"good"},{"say":"b","note":null,"grade":"good"},{"say":3,"note":null,"grade":"good"}]})");
    try {
        fromJSON<Holder>(bad);
        FAIL();
    } catch (const DecodingError& e) {
        EXPECT_STREQ(e.what(), "wrong type at items.2.say: expected String");
    }
    try {
        fromJSON<Item>(JSONValue::parse(R"({"say":"a","grade":"good"})"));
        FAIL();
    } catch (const DecodingError& e) {
        EXPECT_STREQ(e.what(), "missing \"note\" at the top");
    }
    try {
        fromJSON<Item>(JSONValue::parse(R"({"say":"a","note":null,"grade":"meh"})"));
        FAIL();
    } catch (const DecodingError& e) {
        EXPECT_STREQ(e.what(), "unknown value \"meh\" at grade");
    }
    Item it{"a", 3, std::nullopt, Grade::hard};
    EXPECT_EQ(encodeJSON(it), R"({"count":3,"grade":"hard","note":null,"say":"a"})");
    EXPECT_EQ(decodeJSON<Item>(encodeJSON(it)), it);
}
