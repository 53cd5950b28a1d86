#pragma once

// Small steps the scenarios share: a material to talk about, a tutor message to post cards on, the test
// clock, and reading JSON replies.

#include "server/harness/ApiClient.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

namespace vesk::test {

inline std::int64_t integer(const JSONValue& value, std::string_view path) {
    auto number = at(value, path).numberValue();
    return number ? static_cast<std::int64_t>(*number) : -1;
}

inline std::size_t count(const JSONValue& value, std::string_view path) {
    auto list = at(value, path).arrayValue();
    return list ? list->size() : 0;
}

struct Material {
    std::string id, chat, passage;
};

// A material made from one page of text.
inline Material postMaterial(const Api& api, const std::string& pagesJSON) {
    auto reply = api.post("materials", R"({"kind":"text","via":"paste","pages":)" + pagesJSON + "}");
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto material = reply.json();
    return {text(material, "id"), text(material, "chat"), text(material, "passages.0.id")};
}

// Starts a turn with this body; returns the reply.
inline JSONValue startTurn(const Api& api, const std::string& chat, const std::string& body) {
    auto reply = api.post("chats/" + chat + "/turns", body);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json();
}

// A finished tutor message in the chat (a turn and its PUT); returns its id.
inline std::string tutorMessage(const Api& api, const std::string& chat) {
    std::string tutor = text(startTurn(api, chat, "{}"), "tutor.id");
    auto done = api.put("messages/" + tutor, R"({"content":{"ask":"","parts":[]},"status":"done"})");
    EXPECT_EQ(done.status, 200) << done.body;
    return tutor;
}

// The test clock: the server reads "now" from this file at every request.
class TestClock {
public:
    explicit TestClock(const TempDir& dir) : path_(dir.path() / "now") { set("2026-03-02T09:00:00Z"); }
    void set(const std::string& iso) {
        auto temporary = path_.string() + ".new";
        std::ofstream(temporary) << iso << "\n";
        std::filesystem::rename(temporary, path_);
    }
    std::string argument() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

} // namespace vesk::test
