#include "models/Keychain.h"

#include "service/JSONValue.h"

#include <libsecret/secret.h>

#include <fmt/format.h>

#include <memory>

namespace vesk {

namespace {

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
    ~ErrorHolder() {
        if (error)
            g_error_free(error);
    }
};

// The platform's text alone ("Cannot autolaunch D-Bus ...") does not say what failed.
[[noreturn]] void fail(const ErrorHolder& holder, std::string_view action) {
    if (!holder.error || !holder.error->message || !*holder.error->message)
        throw Keychain::Failure(holder.error ? holder.error->code : -1, {});
    throw Keychain::Failure(holder.error->code, fmt::format("the keyring could not {} the secret: {}", action,
                                                            holder.error->message));
}

} // namespace

Keychain::Failure::Failure(std::int32_t status, std::string platformMessage)
    : status(status), description_(platformMessage.empty() ? fmt::format("Keychain error {}", status)
                                                           : std::move(platformMessage)) {}

std::optional<std::string> Keychain::read(std::string_view account) {
    std::string accountText(account);
    std::string serviceText(service);
    ErrorHolder e;
    SecretValue* value = secret_password_lookup_binary_sync(
        schema(), nullptr, &e.error, "service", serviceText.c_str(), "account", accountText.c_str(), nullptr);
    if (!value)
        return std::nullopt;
    std::unique_ptr<SecretValue, decltype(&secret_value_unref)> owned(value, secret_value_unref);
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    std::string text(data ? data : "", data ? length : 0);
    if (!isValidUTF8(text))
        return std::nullopt;
    return text;
}

void Keychain::write(std::string_view account, std::optional<std::string_view> value) {
    std::string accountText(account);
    std::string serviceText(service);
    ErrorHolder e;
    if (!value) {
        // A missing item is success: clear reports it only through its result, never as an error.
        secret_password_clear_sync(schema(), nullptr, &e.error, "service", serviceText.c_str(), "account",
                                   accountText.c_str(), nullptr);
        if (e.error)
            fail(e, "delete");
        return;
    }
    std::unique_ptr<SecretValue, decltype(&secret_value_unref)> secret(
        secret_value_new(value->data(), static_cast<gssize>(value->size()), "text/plain"),
        secret_value_unref);
    std::string label = fmt::format("Vesk {}", account);
    // Storing replaces the item that has the same attributes, so an account never has two items.
    gboolean stored = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.get(), nullptr, &e.error, "service",
        serviceText.c_str(), "account", accountText.c_str(), nullptr);
    if (!stored)
        fail(e, "save");
}

} // namespace vesk
