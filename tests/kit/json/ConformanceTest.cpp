// The public JSON parsing suite (MIT, tests/data/json-test-suite/LICENSE).
#include "service/Coding.h"
#include "service/JSONValue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace vesk;
namespace fs = std::filesystem;

namespace {

fs::path suiteFolder() {
    return fs::path(VESK_TEST_DATA) / "json-test-suite" / "test_parsing";
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

} // namespace

TEST(JSONConformance, ParsingSuite) {
    const fs::path folder = suiteFolder();
    ASSERT_TRUE(fs::is_directory(folder)) << "the JSON parsing suite is missing at " << folder;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".json")
            files.push_back(entry.path());
    ASSERT_GT(files.size(), 300u) << "the suite at " << folder << " looks incomplete";

    int accepted = 0, rejected = 0, either = 0;
    for (const auto& file : files) {
        const std::string name = file.filename().string();
        const std::string bytes = readFile(file);
        SCOPED_TRACE(name);
        bool parsed = false;
        try {
            JSONValue v = JSONValue::parse(bytes);
            parsed = true;
            // What reads must also write and read back unchanged.
            EXPECT_EQ(JSONValue::parse(jsonString(v)), v);
        } catch (const DecodingError& e) {
            if (name.starts_with("y_"))
                ADD_FAILURE() << "rejected: " << e.what();
        }
        if (name.starts_with("y_")) {
            ++accepted;
        } else if (name.starts_with("n_")) {
            EXPECT_FALSE(parsed) << "accepted";
            ++rejected;
        } else {
            ++either;
        }
    }
    EXPECT_GT(accepted, 90);
    EXPECT_GT(rejected, 180);
    EXPECT_GT(either, 20);
}
