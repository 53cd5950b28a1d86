#include "models/Keychain.h"

#include "service/JSONValue.h"

#include <dbus/dbus.h>

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <string.h>
#include <utility>
#include <vector>

namespace vesk {

namespace {

// The Secret Service over the session bus, spoken directly. Items keep the layout libsecret gave them under
// the schema "app.vesk.Secret", so items written by earlier versions are found, replaced and deleted.
constexpr const char* secretsName = "org.freedesktop.secrets";
constexpr const char* servicePath = "/org/freedesktop/secrets";
constexpr const char* defaultAlias = "/org/freedesktop/secrets/aliases/default";
constexpr const char* serviceInterface = "org.freedesktop.Secret.Service";
constexpr const char* itemInterface = "org.freedesktop.Secret.Item";
constexpr const char* promptInterface = "org.freedesktop.Secret.Prompt";
constexpr const char* schemaName = "app.vesk.Secret";
// libsecret's default; a prompt waits for the learner without one.
constexpr int callTimeoutMs = 25'000;
// The status of every failure: the bus reports errors by name, not by number.
constexpr std::int32_t failureStatus = -1;

// A failed exchange, with the error's D-Bus name (if any) and a text a person can read.
struct BusFailure {
    std::string name;
    std::string message;
};

struct Error {
    Error() { dbus_error_init(&error); }
    ~Error() { dbus_error_free(&error); }
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;

    [[noreturn]] void raise() const {
        std::string name = error.name ? error.name : "";
        std::string message = error.message && *error.message ? error.message : name;
        throw BusFailure{std::move(name), message.empty() ? "unknown D-Bus error" : std::move(message)};
    }

    DBusError error;
};

struct MessageUnref {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

void need(dbus_bool_t ok) {
    if (!ok)
        throw BusFailure{{}, "out of memory"};
}

[[noreturn]] void malformed(const char* method) {
    throw BusFailure{{}, fmt::format("the keyring answered {} with an unexpected reply", method)};
}

Message methodCall(const char* path, const char* interface, const char* method) {
    Message message(dbus_message_new_method_call(secretsName, path, interface, method));
    need(message != nullptr);
    return message;
}

void appendString(DBusMessageIter* iter, int type, const char* text) {
    need(dbus_message_iter_append_basic(iter, type, &text));
}

void appendBytes(DBusMessageIter* iter, std::string_view bytes) {
    DBusMessageIter array;
    need(dbus_message_iter_open_container(iter, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE_AS_STRING, &array));
    const char* data = bytes.data();
    need(dbus_message_iter_append_fixed_array(&array, DBUS_TYPE_BYTE, &data, static_cast<int>(bytes.size())));
    need(dbus_message_iter_close_container(iter, &array));
}

void appendPaths(DBusMessageIter* iter, const std::vector<std::string>& paths) {
    DBusMessageIter array;
    need(dbus_message_iter_open_container(iter, DBUS_TYPE_ARRAY, DBUS_TYPE_OBJECT_PATH_AS_STRING, &array));
    for (const std::string& path : paths)
        appendString(&array, DBUS_TYPE_OBJECT_PATH, path.c_str());
    need(dbus_message_iter_close_container(iter, &array));
}

// The attributes libsecret stored and searched with: the schema's two plus its name.
void appendAttributes(DBusMessageIter* iter, const std::string& account) {
    const std::pair<const char*, const char*> attributes[] = {
        {"service", Keychain::service.data()}, {"account", account.c_str()}, {"xdg:schema", schemaName}};
    DBusMessageIter dict;
    need(dbus_message_iter_open_container(iter, DBUS_TYPE_ARRAY, "{ss}", &dict));
    for (const auto& [key, value] : attributes) {
        DBusMessageIter entry;
        need(dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry));
        appendString(&entry, DBUS_TYPE_STRING, key);
        appendString(&entry, DBUS_TYPE_STRING, value);
        need(dbus_message_iter_close_container(&dict, &entry));
    }
    need(dbus_message_iter_close_container(iter, &dict));
}

// A dictionary entry {sv} whose value is filled by `fill`.
template <typename Fill>
void appendProperty(DBusMessageIter* dict, const char* name, const char* signature, Fill fill) {
    DBusMessageIter entry, variant;
    need(dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry));
    appendString(&entry, DBUS_TYPE_STRING, name);
    need(dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant));
    fill(&variant);
    need(dbus_message_iter_close_container(&entry, &variant));
    need(dbus_message_iter_close_container(dict, &entry));
}

std::vector<std::string> readPaths(DBusMessageIter* iter) {
    std::vector<std::string> paths;
    DBusMessageIter array;
    dbus_message_iter_recurse(iter, &array);
    while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_OBJECT_PATH) {
        const char* path = nullptr;
        dbus_message_iter_get_basic(&array, &path);
        paths.emplace_back(path);
        dbus_message_iter_next(&array);
    }
    return paths;
}

std::string readPath(DBusMessageIter* iter) {
    const char* path = nullptr;
    dbus_message_iter_get_basic(iter, &path);
    return path;
}

bool isPrompt(const std::string& path) {
    return path != "/";
}

// The bytes of the secret struct (oayays) at `iter`, or nothing when it is not one.
DBusMessageIter* secretValue(DBusMessageIter* iter, DBusMessageIter* value) {
    if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_STRUCT)
        return nullptr;
    DBusMessageIter fields;
    dbus_message_iter_recurse(iter, &fields);
    if (!dbus_message_iter_next(&fields) || !dbus_message_iter_next(&fields) ||
        dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_ARRAY ||
        dbus_message_iter_get_element_type(&fields) != DBUS_TYPE_BYTE)
        return nullptr;
    dbus_message_iter_recurse(&fields, value);
    return value;
}

// Zeroes the secret's bytes inside a message we hold, before libdbus frees or caches its buffer.
void wipeSecret(DBusMessage* message, int argument) {
    DBusMessageIter iter;
    if (!message || !dbus_message_iter_init(message, &iter))
        return;
    for (int i = 0; i < argument; ++i)
        if (!dbus_message_iter_next(&iter))
            return;
    DBusMessageIter bytes;
    if (!secretValue(&iter, &bytes))
        return;
    const char* data = nullptr;
    int length = 0;
    dbus_message_iter_get_fixed_array(&bytes, &data, &length);
    if (data && length > 0)
        explicit_bzero(const_cast<char*>(data), static_cast<std::size_t>(length));
}

struct WipeOnExit {
    DBusMessage* message;
    int argument;
    ~WipeOnExit() { wipeSecret(message, argument); }
};

struct Found {
    std::vector<std::string> unlocked;
    std::vector<std::string> locked;
};

// One private connection for one operation, closed after it: nothing is shared between the threads that
// use the keychain.
class SecretService {
public:
    SecretService() {
        static std::once_flag threads;
        std::call_once(threads, [] { dbus_threads_init_default(); });
        Error error;
        connection_ = dbus_bus_get_private(DBUS_BUS_SESSION, &error.error);
        if (!connection_)
            error.raise();
        // A bus that goes away fails the call; it must not end the process.
        dbus_connection_set_exit_on_disconnect(connection_, FALSE);
    }
    ~SecretService() {
        dbus_connection_close(connection_);
        dbus_connection_unref(connection_);
    }
    SecretService(const SecretService&) = delete;
    SecretService& operator=(const SecretService&) = delete;

    Message call(DBusMessage* message, const char* signature) {
        Error error;
        Message reply(
            dbus_connection_send_with_reply_and_block(connection_, message, callTimeoutMs, &error.error));
        if (!reply)
            error.raise();
        if (!dbus_message_has_signature(reply.get(), signature))
            malformed(dbus_message_get_member(message));
        return reply;
    }

    // The "plain" algorithm: the secret travels unencrypted, which is sound on the user's own session bus.
    std::string openSession() {
        Message message = methodCall(servicePath, serviceInterface, "OpenSession");
        DBusMessageIter iter, variant;
        dbus_message_iter_init_append(message.get(), &iter);
        appendString(&iter, DBUS_TYPE_STRING, "plain");
        need(
            dbus_message_iter_open_container(&iter, DBUS_TYPE_VARIANT, DBUS_TYPE_STRING_AS_STRING, &variant));
        appendString(&variant, DBUS_TYPE_STRING, "");
        need(dbus_message_iter_close_container(&iter, &variant));
        Message reply = call(message.get(), "vo");
        dbus_message_iter_init(reply.get(), &iter);
        dbus_message_iter_next(&iter);
        return readPath(&iter);
    }

    Found search(const std::string& account) {
        Message message = methodCall(servicePath, serviceInterface, "SearchItems");
        DBusMessageIter iter;
        dbus_message_iter_init_append(message.get(), &iter);
        appendAttributes(&iter, account);
        Message reply = call(message.get(), "aoao");
        Found found;
        dbus_message_iter_init(reply.get(), &iter);
        found.unlocked = readPaths(&iter);
        dbus_message_iter_next(&iter);
        found.locked = readPaths(&iter);
        return found;
    }

    // False when the learner dismissed the keyring's prompt.
    bool unlock(const std::vector<std::string>& paths) {
        Message message = methodCall(servicePath, serviceInterface, "Unlock");
        DBusMessageIter iter;
        dbus_message_iter_init_append(message.get(), &iter);
        appendPaths(&iter, paths);
        return promptAnswered(call(message.get(), "aoo").get(), 1);
    }

    // The item's text; nothing when its bytes are not UTF-8.
    std::optional<std::string> secret(const std::string& item, const std::string& session) {
        Message message = methodCall(item.c_str(), itemInterface, "GetSecret");
        DBusMessageIter iter;
        dbus_message_iter_init_append(message.get(), &iter);
        appendString(&iter, DBUS_TYPE_OBJECT_PATH, session.c_str());
        Message reply = call(message.get(), "(oayays)");
        WipeOnExit wipe{reply.get(), 0};
        DBusMessageIter bytes;
        dbus_message_iter_init(reply.get(), &iter);
        if (!secretValue(&iter, &bytes))
            malformed("GetSecret");
        const char* data = nullptr;
        int length = 0;
        dbus_message_iter_get_fixed_array(&bytes, &data, &length);
        std::string text(data ? data : "", data ? static_cast<std::size_t>(length) : 0);
        if (isValidUTF8(text))
            return text;
        explicit_bzero(text.data(), text.size());
        return std::nullopt;
    }

    // Stores in the default collection, replacing the account's item. As libsecret does, a locked collection
    // is unlocked and a missing one created, then the item is created again.
    void store(const std::string& account, std::string_view value, const std::string& session) {
        try {
            createItem(account, value, session);
            return;
        } catch (const BusFailure& failure) {
            if (failure.name == "org.freedesktop.Secret.Error.IsLocked") {
                if (!unlock({defaultAlias}))
                    throw BusFailure{{}, "the keyring stayed locked"};
            } else if (failure.name == "org.freedesktop.Secret.Error.NoSuchObject" ||
                       failure.name == DBUS_ERROR_UNKNOWN_OBJECT ||
                       failure.name == DBUS_ERROR_UNKNOWN_METHOD) {
                createDefaultCollection();
            } else {
                throw;
            }
        }
        createItem(account, value, session);
    }

    void deleteItem(const std::string& item) {
        Message reply = call(methodCall(item.c_str(), itemInterface, "Delete").get(), "o");
        if (!promptAnswered(reply.get(), 0))
            throw BusFailure{{}, "the request was dismissed"};
    }

private:
    void createItem(const std::string& account, std::string_view value, const std::string& session) {
        Message message = methodCall(defaultAlias, "org.freedesktop.Secret.Collection", "CreateItem");
        DBusMessageIter iter, properties, secret;
        dbus_message_iter_init_append(message.get(), &iter);
        need(dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "{sv}", &properties));
        const std::string label = fmt::format("Vesk {}", account);
        appendProperty(&properties, "org.freedesktop.Secret.Item.Label", DBUS_TYPE_STRING_AS_STRING,
                       [&](DBusMessageIter* v) { appendString(v, DBUS_TYPE_STRING, label.c_str()); });
        appendProperty(&properties, "org.freedesktop.Secret.Item.Attributes", "a{ss}",
                       [&](DBusMessageIter* v) { appendAttributes(v, account); });
        need(dbus_message_iter_close_container(&iter, &properties));
        need(dbus_message_iter_open_container(&iter, DBUS_TYPE_STRUCT, nullptr, &secret));
        appendString(&secret, DBUS_TYPE_OBJECT_PATH, session.c_str());
        appendBytes(&secret, {});
        appendBytes(&secret, value);
        appendString(&secret, DBUS_TYPE_STRING, "text/plain");
        need(dbus_message_iter_close_container(&iter, &secret));
        const dbus_bool_t replace = TRUE;
        need(dbus_message_iter_append_basic(&iter, DBUS_TYPE_BOOLEAN, &replace));
        WipeOnExit wipe{message.get(), 1};

        Message reply = call(message.get(), "oo");
        if (!promptAnswered(reply.get(), 1))
            throw BusFailure{{}, "the request was dismissed"};
    }

    void createDefaultCollection() {
        Message message = methodCall(servicePath, serviceInterface, "CreateCollection");
        DBusMessageIter iter, properties;
        dbus_message_iter_init_append(message.get(), &iter);
        need(dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "{sv}", &properties));
        appendProperty(&properties, "org.freedesktop.Secret.Collection.Label", DBUS_TYPE_STRING_AS_STRING,
                       [](DBusMessageIter* v) { appendString(v, DBUS_TYPE_STRING, "Default keyring"); });
        need(dbus_message_iter_close_container(&iter, &properties));
        appendString(&iter, DBUS_TYPE_STRING, "default");
        Message reply = call(message.get(), "oo");
        if (!promptAnswered(reply.get(), 1))
            throw BusFailure{{}, "the request was dismissed"};
    }

    // The reply's object path at `index` is "/" or a prompt: shows the prompt and waits for it. False when
    // dismissed.
    bool promptAnswered(DBusMessage* reply, int index) {
        DBusMessageIter iter;
        dbus_message_iter_init(reply, &iter);
        for (int i = 0; i < index; ++i)
            dbus_message_iter_next(&iter);
        const std::string prompt = readPath(&iter);
        return !isPrompt(prompt) || completes(prompt);
    }

    // Shows the keyring's prompt and waits, without a timeout, for the learner to answer it. False when
    // dismissed.
    bool completes(const std::string& prompt) {
        const std::string rule =
            fmt::format("type='signal',sender='{}',interface='{}',member='Completed',path='{}'", secretsName,
                        promptInterface, prompt);
        // A keyring that quits mid-prompt never completes it.
        const std::string ownerRule =
            fmt::format("type='signal',sender='{}',interface='{}',member='NameOwnerChanged',"
                        "arg0='{}'",
                        DBUS_SERVICE_DBUS, DBUS_INTERFACE_DBUS, secretsName);
        for (const std::string* match : {&rule, &ownerRule}) {
            Error error;
            dbus_bus_add_match(connection_, match->c_str(), &error.error);
            if (dbus_error_is_set(&error.error))
                error.raise();
        }
        Message message = methodCall(prompt.c_str(), promptInterface, "Prompt");
        DBusMessageIter iter;
        dbus_message_iter_init_append(message.get(), &iter);
        appendString(&iter, DBUS_TYPE_STRING, ""); // no parent window
        Message reply = call(message.get(), "");
        // Only the keyring that made the prompt may complete it.
        const std::string owner =
            dbus_message_get_sender(reply.get()) ? dbus_message_get_sender(reply.get()) : "";
        for (;;) {
            while (Message signal{dbus_connection_pop_message(connection_)}) {
                const char* sender = dbus_message_get_sender(signal.get());
                if (dbus_message_is_signal(signal.get(), DBUS_INTERFACE_DBUS, "NameOwnerChanged") &&
                    dbus_message_has_sender(signal.get(), DBUS_SERVICE_DBUS))
                    throw BusFailure{{}, "the keyring quit before the prompt was answered"};
                if (!dbus_message_is_signal(signal.get(), promptInterface, "Completed") ||
                    !dbus_message_has_path(signal.get(), prompt.c_str()) || !sender || owner != sender)
                    continue;
                if (!dbus_message_has_signature(signal.get(), "bv"))
                    malformed("Prompt");
                dbus_bool_t dismissed = TRUE;
                dbus_message_iter_init(signal.get(), &iter);
                dbus_message_iter_get_basic(&iter, &dismissed);
                return !dismissed;
            }
            if (!dbus_connection_read_write(connection_, -1))
                throw BusFailure{{}, "the connection to the keyring was lost"};
        }
    }

    DBusConnection* connection_ = nullptr;
};

// D-Bus strings must be UTF-8 without NUL; libdbus aborts the process on any other.
bool isBusText(std::string_view text) {
    return isValidUTF8(text) && text.find('\0') == std::string_view::npos;
}

} // namespace

Keychain::Failure::Failure(std::int32_t status, std::string platformMessage)
    : status(status), description_(platformMessage.empty() ? fmt::format("Keychain error {}", status)
                                                           : std::move(platformMessage)) {}

std::optional<std::string> Keychain::read(std::string_view account) {
    if (!isBusText(account))
        return std::nullopt;
    const std::string name(account);
    try {
        SecretService keyring;
        Found found = keyring.search(name);
        std::string item;
        if (!found.unlocked.empty())
            item = found.unlocked.front();
        else if (!found.locked.empty() && keyring.unlock(found.locked))
            item = found.locked.front();
        else
            return std::nullopt;
        return keyring.secret(item, keyring.openSession());
    } catch (const BusFailure&) {
        return std::nullopt;
    }
}

void Keychain::write(std::string_view account, std::optional<std::string_view> value) {
    const char* action = value ? "save" : "delete";
    try {
        if (!isBusText(account))
            throw BusFailure{{}, "the account name is not valid text"};
        // libdbus aborts the process on a longer array.
        if (value && value->size() > DBUS_MAXIMUM_ARRAY_LENGTH)
            throw BusFailure{{}, "the secret is too long"};
        const std::string name(account);
        SecretService keyring;
        if (value) {
            keyring.store(name, *value, keyring.openSession());
            return;
        }
        Found found = keyring.search(name);
        if (!found.locked.empty() && !keyring.unlock(found.locked))
            throw BusFailure{{}, "the keyring stayed locked"};
        for (const auto* items : {&found.unlocked, &found.locked})
            for (const std::string& item : *items)
                keyring.deleteItem(item);
    } catch (const BusFailure& failure) {
        // The bus's text alone ("Cannot autolaunch D-Bus ...") does not say what failed.
        throw Failure(failureStatus,
                      fmt::format("the keyring could not {} the secret: {}", action, failure.message));
    }
}

} // namespace vesk
