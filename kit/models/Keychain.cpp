#include "models/Keychain.h"

#include "platform/Log.h"
#include "service/JSONValue.h"

#include <libsecret/secret.h>

#include <fmt/format.h>

#include <memory>
#include <string.h>

namespace vesk {

namespace {

// Items carry the schema's name as the attribute "xdg:schema" besides these two; every version of the
// keychain has stored and searched them this way.
const SecretSchema* schema() {
    static const SecretSchema s = {"app.vesk.Secret",
                                   SECRET_SCHEMA_NONE,
                                   {
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

struct ErrorHolder {
    GError* error = nullptr;
    ErrorHolder() = default;
    ErrorHolder(const ErrorHolder&) = delete;
    ErrorHolder& operator=(const ErrorHolder&) = delete;
    ~ErrorHolder() {
        if (error)
            g_error_free(error);
    }
};

using Value = std::unique_ptr<SecretValue, decltype(&secret_value_unref)>;

// The status of a failure libsecret gave no error for, and of an account name it cannot take.
constexpr std::int32_t failureStatus = -1;

std::string reasonOf(ErrorHolder& holder) {
    if (!holder.error)
        return "the keyring gave no reason";
    g_dbus_error_strip_remote_error(holder.error);
    if (!holder.error->message || !*holder.error->message)
        return "the keyring gave no reason";
    return holder.error->message;
}

// The default collection that a store goes to is missing: none was ever made (a session without a login
// keyring) or the learner deleted it. The keyring names the object it looked for ("Object does not exist at
// path .../collection/login").
bool isMissingCollection(const GError* error) {
    return error && ((error->domain == G_DBUS_ERROR && (error->code == G_DBUS_ERROR_UNKNOWN_METHOD ||
                                                        error->code == G_DBUS_ERROR_UNKNOWN_OBJECT)) ||
                     (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT));
}

// The platform's text alone ("Cannot autolaunch D-Bus ...") does not say what failed; a reply of the
// keyring comes without the remote error's name ("GDBus.Error:org.freedesktop...").
[[noreturn]] void fail(ErrorHolder& holder, std::string_view action) {
    const std::int32_t status = holder.error ? holder.error->code : failureStatus;
    const std::string reason = reasonOf(holder);
    throw Keychain::Failure(status, fmt::format("the keyring could not {} the secret: {}", action, reason));
}

// Attribute values are C strings sent as D-Bus strings: they must be UTF-8 and hold no NUL, which would cut
// the name short and address another account.
bool isAttributeText(std::string_view text) {
    return isValidUTF8(text) && text.find('\0') == std::string_view::npos;
}

// Whether the account has an item that is still locked: a lookup gives nothing, and no error, when the
// learner dismisses the keyring's unlock prompt. False when the search itself fails.
bool lockedItemStays(const std::string& serviceText, const std::string& accountText) {
    ErrorHolder e;
    GList* items = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &e.error, "service",
                                               serviceText.c_str(), "account", accountText.c_str(), nullptr);
    bool locked = false;
    for (GList* item = items; item; item = item->next)
        locked = locked || (SECRET_IS_ITEM(item->data) && secret_item_get_locked(SECRET_ITEM(item->data)));
    g_list_free_full(items, g_object_unref);
    return locked;
}

} // namespace

Keychain::Failure::Failure(std::int32_t status, std::string platformMessage)
    : status(status), description_(platformMessage.empty() ? fmt::format("Keychain error {}", status)
                                                           : std::move(platformMessage)) {}

std::optional<std::string> Keychain::read(std::string_view account) {
    if (!isAttributeText(account))
        return std::nullopt;
    const std::string accountText(account);
    const std::string serviceText(service);
    ErrorHolder e;
    // The binary form gives the bytes as stored, NULs included; libsecret keeps them in memory that is
    // wiped when the value is freed.
    Value value(secret_password_lookup_binary_sync(schema(), nullptr, &e.error, "service",
                                                   serviceText.c_str(), "account", accountText.c_str(),
                                                   nullptr),
                secret_value_unref);
    if (!value) {
        // Callers take every failure for "nothing stored" (a locked keyring reads as signed out), so the
        // reason is said here; the account name is no secret.
        if (e.error) {
            logWarning("keychain",
                       fmt::format("the keyring could not read \"{}\": {}", accountText, reasonOf(e)));
        } else if (lockedItemStays(serviceText, accountText)) {
            logWarning("keychain", fmt::format("the keyring could not read \"{}\": the keyring stayed locked",
                                               accountText));
        }
        return std::nullopt;
    }
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    std::string text(data ? data : "", data ? length : 0);
    if (isValidUTF8(text))
        return text;
    logWarning("keychain", fmt::format("the item of \"{}\" in the keyring is not text", accountText));
    explicit_bzero(text.data(), text.size());
    return std::nullopt;
}

void Keychain::write(std::string_view account, std::optional<std::string_view> value) {
    const char* action = value ? "save" : "delete";
    if (!isAttributeText(account))
        throw Failure(
            failureStatus,
            fmt::format("the keyring could not {} the secret: the account name is not valid text", action));
    const std::string accountText(account);
    const std::string serviceText(service);
    ErrorHolder e;
    if (!value) {
        // clear deletes unlocked items only and passes over locked ones in silence: they are unlocked first
        // (through the keyring's prompt), and a delete fails while one stays locked.
        GList* items = secret_password_search_sync(
            schema(), static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr,
            &e.error, "service", serviceText.c_str(), "account", accountText.c_str(), nullptr);
        if (e.error)
            fail(e, action);
        bool locked = false;
        for (GList* item = items; item; item = item->next)
            locked =
                locked || (SECRET_IS_ITEM(item->data) && secret_item_get_locked(SECRET_ITEM(item->data)));
        g_list_free_full(items, g_object_unref);
        if (locked)
            throw Failure(SECRET_ERROR_IS_LOCKED,
                          "the keyring could not delete the secret: the keyring stayed locked");
        // A missing item is success: clear reports it only through its result, never as an error.
        secret_password_clear_sync(schema(), nullptr, &e.error, "service", serviceText.c_str(), "account",
                                   accountText.c_str(), nullptr);
        if (e.error)
            fail(e, action);
        return;
    }
    // Copied into libsecret's wiped memory; stored byte for byte.
    Value secret(secret_value_new(value->data(), static_cast<gssize>(value->size()), "text/plain"),
                 secret_value_unref);
    const std::string label = fmt::format("Vesk {}", account);
    // Storing replaces the item that has the same attributes, so an account never has two items. A locked
    // default collection is unlocked through the keyring's prompt; a missing one is an error that says how
    // to make one.
    if (!secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.get(),
                                           nullptr, &e.error, "service", serviceText.c_str(), "account",
                                           accountText.c_str(), nullptr)) {
        if (isMissingCollection(e.error))
            throw Failure(e.error->code, std::string(noKeyring));
        fail(e, action);
    }
}

} // namespace vesk
