#include "capture/AtSpiCalls.h"

#include <algorithm>
#include <array>
#include <deque>

namespace vesk::atspi {

namespace {

// Drops the error of a call; the caller sees only the empty result.
struct Error {
    GError* error = nullptr;
    ~Error() {
        if (error)
            g_error_free(error);
    }
    GError** operator&() { return &error; }
    explicit operator bool() const { return error != nullptr; }
};

std::optional<QString> fromUtf8(gchar* value) {
    if (!value)
        return std::nullopt;
    QString result = QString::fromUtf8(value);
    g_free(value);
    return result;
}

// Calls sent before the first answer is awaited: enough to keep the application busy, few enough for a bus's
// limit on pending replies.
constexpr std::size_t callsInFlight = 96;

struct Unmessage {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, Unmessage>;

// A method call to `object`, to go out on its application's connection.
struct Call {
    Message message;
    DBusConnection* bus = nullptr;
};

Call methodCall(AtspiAccessible* object, const char* interface, const char* method) {
    const AtspiObject* base = ATSPI_OBJECT(object);
    if (!base->app || !base->app->bus || !base->app->bus_name || !base->path)
        return {};
    return {Message(dbus_message_new_method_call(base->app->bus_name, base->path, interface, method)),
            base->app->bus};
}

// Sends `call`; null when it cannot go out.
DBusPendingCall* send(const Call& call, int timeout) {
    DBusPendingCall* pending = nullptr;
    if (!call.message || !dbus_connection_send_with_reply(call.bus, call.message.get(), &pending, timeout))
        return nullptr;
    return pending;
}

// The answer to `pending`, or null for none, an error or a timeout.
Message answer(DBusPendingCall* pending) {
    if (!pending)
        return nullptr;
    dbus_pending_call_block(pending);
    Message reply(dbus_pending_call_steal_reply(pending));
    dbus_pending_call_unref(pending);
    if (reply && dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN)
        reply.reset();
    return reply;
}

// The first value of `reply`, looked through a variant, when it has type `type`.
template <class T> std::optional<T> firstValue(const Message& reply, int type) {
    DBusMessageIter iter;
    if (!reply || !dbus_message_iter_init(reply.get(), &iter))
        return std::nullopt;
    DBusMessageIter inner;
    if (dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_VARIANT) {
        dbus_message_iter_recurse(&iter, &inner);
        iter = inner;
    }
    if (dbus_message_iter_get_arg_type(&iter) != type)
        return std::nullopt;
    T value{};
    dbus_message_iter_get_basic(&iter, &value);
    return value;
}

bool isWindow(AtspiRole role) {
    return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG;
}

} // namespace

AtspiRole role(AtspiAccessible* object) {
    Error error;
    const AtspiRole value = atspi_accessible_get_role(object, &error);
    return error ? ATSPI_ROLE_INVALID : value;
}

std::optional<QString> name(AtspiAccessible* object) {
    Error error;
    auto value = fromUtf8(atspi_accessible_get_name(object, &error));
    return error ? std::nullopt : value;
}

bool hasState(AtspiAccessible* object, AtspiStateType state) {
    Ref<AtspiStateSet> states(atspi_accessible_get_state_set(object));
    return states && atspi_state_set_contains(states.get(), state);
}

std::optional<QString> text(AtspiAccessible* object) {
    Ref<AtspiText> iface(atspi_accessible_get_text_iface(object));
    if (!iface)
        return std::nullopt;
    Error error;
    auto value = fromUtf8(atspi_text_get_text(iface.get(), 0, -1, &error));
    return error ? std::nullopt : value;
}

std::vector<Object> children(AtspiAccessible* object, const Deadline& deadline, int limit) {
    std::vector<Object> result;
    Error error;
    const int count = std::min(atspi_accessible_get_child_count(object, &error), limit);
    if (error || count <= 0)
        return result;
    result.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count && deadline.arm(); ++i) {
        Error childError;
        Object child(atspi_accessible_get_child_at_index(object, i, &childError));
        if (child && !childError)
            result.push_back(std::move(child));
    }
    return result;
}

std::optional<QRect> rect(AtspiRect* rect) {
    if (!rect)
        return std::nullopt;
    const QRect value(rect->x, rect->y, rect->width, rect->height);
    g_free(rect);
    if (value.width() <= 0 && value.height() <= 0)
        return std::nullopt;
    return value;
}

namespace {

// One Collection query: the objects below the collection's own in document order, with role `wanted` when
// given and the interface `interface` when given, at most `limit`; nothing when it fails or times out.
std::optional<std::vector<Object>> matches(AtspiCollection* collection, std::optional<AtspiRole> wanted,
                                           const gchar* interface, int limit) {
    GArray* roles = wanted ? g_array_new(FALSE, FALSE, sizeof(AtspiRole)) : nullptr;
    if (roles)
        g_array_append_val(roles, *wanted);
    GArray* interfaces = interface ? g_array_new(FALSE, FALSE, sizeof(gchar*)) : nullptr;
    if (interfaces)
        g_array_append_val(interfaces, interface);
    Ref<AtspiMatchRule> rule(atspi_match_rule_new(
        nullptr, ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, roles,
        wanted ? ATSPI_Collection_MATCH_ANY : ATSPI_Collection_MATCH_NONE, interfaces,
        interface ? ATSPI_Collection_MATCH_ALL : ATSPI_Collection_MATCH_NONE, FALSE));
    if (roles)
        g_array_unref(roles);
    if (interfaces)
        g_array_unref(interfaces);
    Error error;
    GArray* found = atspi_collection_get_matches(collection, rule.get(),
                                                 ATSPI_Collection_SORT_ORDER_CANONICAL, limit, TRUE, &error);
    if (!found)
        return std::nullopt;
    std::vector<Object> result;
    result.reserve(found->len);
    for (guint i = 0; i < found->len; ++i)
        result.emplace_back(g_array_index(found, AtspiAccessible*, i));
    g_array_free(found, TRUE);
    if (error)
        return std::nullopt;
    return result;
}

} // namespace

Object find(AtspiRole wanted, AtspiAccessible* root, int limit, const Deadline& deadline) {
    if (limit <= 0 || !deadline.arm())
        return nullptr;
    if (Ref<AtspiCollection> collection{atspi_accessible_get_collection_iface(root)}) {
        auto found = matches(collection.get(), wanted, nullptr, 1);
        // A failed or timed-out query: searching by hand would cost the slow application far more calls.
        if (!found)
            return nullptr;
        // The root itself is not among the matches.
        if (role(root) == wanted)
            return Object(static_cast<AtspiAccessible*>(g_object_ref(root)));
        return found->empty() ? nullptr : std::move(found->front());
    }
    std::deque<Object> queue;
    queue.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(root)));
    for (int examined = 0; !queue.empty() && examined < limit && deadline.arm(); ++examined) {
        Object next = std::move(queue.front());
        queue.pop_front();
        if (role(next.get()) == wanted)
            return next;
        const auto room = limit - examined - static_cast<int>(queue.size());
        for (auto& child : children(next.get(), deadline, room))
            queue.push_back(std::move(child));
    }
    return nullptr;
}

std::optional<std::vector<Object>> textObjects(AtspiCollection* root, int limit, const Deadline& deadline) {
    if (limit <= 0 || !deadline.arm())
        return std::nullopt;
    return matches(root, std::nullopt, "Text", limit);
}

namespace {

// Sends the calls that `ask` makes for each object, a batch at a time, and hands each object's answers in
// order to `take`. Nothing is sent once the deadline has passed.
template <class Ask, class Take>
void callEach(std::size_t count, std::size_t callsPerObject, const Deadline& deadline, Ask ask, Take take) {
    const std::size_t batch = std::max<std::size_t>(1, callsInFlight / callsPerObject);
    std::vector<DBusPendingCall*> pending;
    for (std::size_t first = 0; first < count; first += batch) {
        const int timeout = deadline.callTimeout();
        if (timeout <= 0)
            return;
        const std::size_t end = std::min(count, first + batch);
        pending.clear();
        for (std::size_t i = first; i < end; ++i)
            for (const Call& call : ask(i))
                pending.push_back(send(call, timeout));
        std::vector<Message> answers;
        for (std::size_t i = first, next = 0; i < end; ++i) {
            answers.clear();
            for (std::size_t k = 0; k < callsPerObject; ++k)
                answers.push_back(answer(pending[next++]));
            take(i, answers);
        }
    }
}

} // namespace

std::vector<AtspiRole> roles(std::span<const Object> objects, const Deadline& deadline) {
    std::vector<AtspiRole> result(objects.size(), ATSPI_ROLE_INVALID);
    callEach(
        objects.size(), 1, deadline,
        [&](std::size_t i) {
            return std::array<Call, 1>{methodCall(objects[i].get(), "org.a11y.atspi.Accessible", "GetRole")};
        },
        [&](std::size_t i, const std::vector<Message>& answers) {
            if (const auto role = firstValue<dbus_uint32_t>(answers[0], DBUS_TYPE_UINT32))
                result[i] =
                    *role < ATSPI_ROLE_LAST_DEFINED ? static_cast<AtspiRole>(*role) : ATSPI_ROLE_UNKNOWN;
        });
    return result;
}

std::vector<TextRead> texts(std::span<AtspiAccessible* const> objects, const Deadline& deadline) {
    std::vector<TextRead> result(objects.size());
    callEach(
        objects.size(), 2, deadline,
        [&](std::size_t i) {
            std::array<Call, 2> calls{methodCall(objects[i], "org.a11y.atspi.Text", "GetText"),
                                      methodCall(objects[i], "org.freedesktop.DBus.Properties", "Get")};
            const dbus_int32_t start = 0;
            const dbus_int32_t whole = -1;
            if (calls[0].message)
                dbus_message_append_args(calls[0].message.get(), DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32,
                                         &whole, DBUS_TYPE_INVALID);
            const char* accessible = "org.a11y.atspi.Accessible";
            const char* childCount = "ChildCount";
            if (calls[1].message)
                dbus_message_append_args(calls[1].message.get(), DBUS_TYPE_STRING, &accessible,
                                         DBUS_TYPE_STRING, &childCount, DBUS_TYPE_INVALID);
            return calls;
        },
        [&](std::size_t i, const std::vector<Message>& answers) {
            // The string belongs to its answer.
            if (const auto text = firstValue<const char*>(answers[0], DBUS_TYPE_STRING))
                result[i].text = QString::fromUtf8(*text);
            result[i].children =
                std::max(0, firstValue<dbus_int32_t>(answers[1], DBUS_TYPE_INT32).value_or(0));
        });
    return result;
}

Object application(pid_t pid, const Deadline& deadline) {
    Object desktop(atspi_get_desktop(0));
    if (!desktop || !deadline.arm())
        return nullptr;
    for (auto& app : children(desktop.get(), deadline)) {
        if (!deadline.arm())
            break;
        Error error;
        const auto owner = static_cast<pid_t>(atspi_accessible_get_process_id(app.get(), &error));
        if (!error && owner == pid)
            return std::move(app);
    }
    return nullptr;
}

Object activeWindow(AtspiAccessible* application, const Deadline& deadline) {
    // A Qt top-level widget is the window itself, whatever its role.
    Object first;
    for (auto& window : children(application, deadline)) {
        if (!deadline.arm())
            break;
        if (hasState(window.get(), ATSPI_STATE_ACTIVE))
            return std::move(window);
        if (!first || (!isWindow(role(first.get())) && isWindow(role(window.get()))))
            first = std::move(window);
    }
    return first;
}

} // namespace vesk::atspi
