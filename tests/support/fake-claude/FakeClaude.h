#pragma once

// The fake `claude` of tests/support/fake-claude in a temporary folder: a script to follow, a folder for
// what it records, and TMPDIR pointing into the same folder so that the provider's working folders show.

#include "service/JSONValue.h"
#include "support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace vesk::test {

class FakeClaude {
public:
    FakeClaude() {
        namespace fs = std::filesystem;
        for (auto sub : {"bin", "record", "tmp"})
            fs::create_directories(dir_.path() / sub);
        auto wrapper = dir_.path() / "bin" / "claude";
        std::ofstream(wrapper) << "#!/bin/sh\nexec python3 " VESK_SOURCE_DIR
                                  "/tests/support/fake-claude/fake_claude.py \"$@\"\n";
        fs::permissions(wrapper, fs::perms::owner_all);
        script_ = std::make_unique<ScopedEnv>("FAKE_CLAUDE_SCRIPT", (dir_.path() / "script.json").string());
        record_ = std::make_unique<ScopedEnv>("FAKE_CLAUDE_RECORD", recordDir().string());
        tmp_ = std::make_unique<ScopedEnv>("TMPDIR", tmpDir().string());
    }

    std::filesystem::path executable() const { return dir_.path() / "bin" / "claude"; }
    std::filesystem::path recordDir() const { return dir_.path() / "record"; }
    std::filesystem::path tmpDir() const { return dir_.path() / "tmp"; }
    std::filesystem::path root() const { return dir_.path(); }

    void script(const std::string& json) { std::ofstream(dir_.path() / "script.json") << json; }

    std::string recorded(const std::string& name) const {
        std::ifstream in(recordDir() / name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    JSONValue recordedJSON(const std::string& name) const { return JSONValue::parse(recorded(name)); }

    // The provider's working folders still present.
    int workingFolders() const {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(tmpDir()))
            n += entry.path().filename().string().starts_with("vesk-turn-");
        return n;
    }

private:
    TempDir dir_;
    std::unique_ptr<ScopedEnv> script_, record_, tmp_;
};

} // namespace vesk::test
