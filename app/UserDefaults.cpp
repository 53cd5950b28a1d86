#include "UserDefaults.h"

#include "platform/Log.h"

namespace vesk {

UserDefaults::UserDefaults(std::filesystem::path file) : store_(std::make_shared<Defaults>(std::move(file))) {
    writer_.setMaxThreadCount(1);
    writer_.setExpiryTimeout(-1);
}

UserDefaults::~UserDefaults() {
    flush();
}

std::optional<JSONValue> UserDefaults::value(std::string_view key) {
    {
        std::lock_guard lock(*mutex_);
        if (auto it = pending_->find(key); it != pending_->end())
            return it->second.value;
    }
    return store_->value(key);
}

std::optional<std::string> UserDefaults::string(std::string_view key) {
    auto found = value(key);
    if (found && found->stringValue())
        return *found->stringValue();
    return std::nullopt;
}

std::optional<bool> UserDefaults::boolean(std::string_view key) {
    auto found = value(key);
    if (found && found->boolValue())
        return *found->boolValue();
    return std::nullopt;
}

void UserDefaults::set(std::string_view key, std::optional<JSONValue> value) {
    const std::uint64_t sequence = ++sequence_;
    ++writes_[std::string(key)];
    {
        std::lock_guard lock(*mutex_);
        (*pending_)[std::string(key)] = Pending{sequence, value};
    }
    writer_.start([store = store_, mutex = mutex_, pending = pending_, key = std::string(key),
                   value = std::move(value), sequence] {
        try {
            store->set(key, value);
        } catch (const std::exception& e) {
            logError("defaults", std::string("could not store \"") + key + "\": " + e.what());
        }
        std::lock_guard lock(*mutex);
        if (auto it = pending->find(key); it != pending->end() && it->second.sequence == sequence)
            pending->erase(it);
    });
}

void UserDefaults::flush() {
    writer_.waitForDone();
}

int UserDefaults::writes(std::string_view key) const {
    auto it = writes_.find(key);
    return it == writes_.end() ? 0 : it->second;
}

} // namespace vesk
