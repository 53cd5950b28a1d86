#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The two secrets of the application ("session-token" and "model-key") in the user's Secret Service
// keyring, as items with the attributes "service" (the application id) and "account". There is no other
// store: without a Secret Service, reads give nothing and writes fail.
class Keychain {
public:
    Keychain() = delete;

    static constexpr std::string_view service = "app.vesk";

    // A write or delete that the keyring refused.
    class Failure : public std::exception {
    public:
        Failure(std::int32_t status, std::string platformMessage);
        const char* what() const noexcept override { return description_.c_str(); }
        const std::string& errorDescription() const { return description_; }

        const std::int32_t status;

    private:
        std::string description_;
    };

    // What a save says when the keyring has no default collection to keep it in.
    static constexpr std::string_view noKeyring =
        "No keyring is set up to keep the secret: create a default keyring (for example with Passwords and "
        "Keys) and try again";

    // The stored text; nothing when there is no item, its data is not UTF-8, or the keyring cannot be
    // reached or stays locked (said in the log, without the secret). Never fails.
    static std::optional<std::string> read(std::string_view account);

    // Stores the text, replacing an earlier item of the account; an absent value deletes the item (a
    // missing item is no error). Throws Failure.
    static void write(std::string_view account, std::optional<std::string_view> value);
};

} // namespace vesk
