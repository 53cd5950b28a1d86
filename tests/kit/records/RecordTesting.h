#pragma once

// Shared checks of the record tests: fixture samples that must come back unchanged, and read failures
// compared by their exact text.

#include "service/Coding.h"
#include "service/JSONValue.h"

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vesk::testing {

inline JSONValue loadRecordFixture(std::string_view file) {
    std::string path = std::string(VESK_TEST_DATA) + "/records/" + std::string(file);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return JSONValue::parse(text.str());
}

// Reads the sample, writes it back and expects the very same JSON (so every key, snake case and
// always-written null included, is as the service writes it), then reads that again into an equal value with
// an equal hash. The text streamed from the value is the text of its tree, in both writers' forms.
template <class T> void expectRoundTrip(const JSONValue& sample) {
    T value = fromJSON<T>(sample);
    JSONValue written = toJSON(value);
    EXPECT_EQ(jsonString(written), jsonString(sample));
    EXPECT_EQ(toJSONString(value), jsonString(written));
    EXPECT_EQ(encodeJSON(value), written.write());
    T again = fromJSON<T>(written);
    EXPECT_TRUE(again == value);
    EXPECT_EQ(hashValue(again), hashValue(value));
}

struct RecordCase {
    std::string_view name;
    void (*check)(const JSONValue& sample);
};

template <class T> constexpr RecordCase recordCase(std::string_view name) {
    return {name, &expectRoundTrip<T>};
}

// The fixture file is an object from record names to lists of samples; each name needs a case and each
// case a non-empty list, so that no sample goes unchecked.
inline void expectFixtureRoundTrips(std::string_view file, std::initializer_list<RecordCase> cases) {
    JSONValue fixture = loadRecordFixture(file);
    ASSERT_TRUE(fixture.isObject());
    for (const auto& [name, samples] : *fixture.objectValue()) {
        bool known = false;
        for (const auto& c : cases)
            known = known || c.name == name;
        EXPECT_TRUE(known) << file << " has samples of " << name << " that no case reads";
    }
    for (const auto& c : cases) {
        const JSONValue* samples = fixture.member(c.name);
        ASSERT_TRUE(samples && samples->isArray() && !samples->arrayValue()->empty())
            << file << " has no samples of " << c.name;
        for (std::size_t i = 0; i < samples->arrayValue()->size(); ++i) {
            SCOPED_TRACE(std::string(c.name) + " sample " + std::to_string(i));
            try {
                c.check((*samples->arrayValue())[i]);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "threw: " << e.what();
            }
        }
    }
}

// The text of the error that reading T from the JSON text gives.
template <class T> std::string readFailure(std::string_view json) {
    try {
        (void)decodeJSON<T>(json);
    } catch (const DecodingError& e) {
        return e.what();
    }
    return "(read without error)";
}

struct FailureCase {
    std::string (*read)(std::string_view json);
    std::string_view json;
    std::string_view expected;
};

inline void expectFailures(std::initializer_list<FailureCase> cases) {
    for (const auto& c : cases)
        EXPECT_EQ(c.read(c.json), c.expected) << "reading " << c.json;
}

} // namespace vesk::testing
