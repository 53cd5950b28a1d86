#pragma once

// The application's view of the kit's user-defaults store. Reads see every change at once; the writes
// themselves sync the file to disk, so they leave the GUI thread and run in order on one writer thread.

#include "service/Defaults.h"

#include <QThreadPool>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

class UserDefaults {
public:
    explicit UserDefaults(std::filesystem::path file);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    std::optional<JSONValue> value(std::string_view key);
    std::optional<std::string> string(std::string_view key);
    std::optional<bool> boolean(std::string_view key);

    // Visible to value() at once; written behind. A write that fails is logged and the stored value stays.
    void set(std::string_view key, std::optional<JSONValue> value);
    // Waits until every write asked for so far has ended.
    void flush();

    // Counts set() calls per key since construction (tests observe saving with it).
    int writes(std::string_view key) const;

    const std::filesystem::path& file() const { return store_->file(); }
    // The kit's store, for kit functions that read settings.
    Defaults& store() { return *store_; }

private:
    struct Pending {
        std::uint64_t sequence;
        std::optional<JSONValue> value;
    };

    std::shared_ptr<Defaults> store_;
    std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
    std::shared_ptr<std::map<std::string, Pending, std::less<>>> pending_ =
        std::make_shared<std::map<std::string, Pending, std::less<>>>();
    std::map<std::string, int, std::less<>> writes_;
    std::uint64_t sequence_ = 0;
    QThreadPool writer_;
};

} // namespace vesk
