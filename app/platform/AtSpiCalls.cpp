#include "platform/AtSpiCalls.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <string_view>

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

Call methodCall(const Address& to, const char* interface, const char* method) {
    if (!to.bus)
        return {};
    return {Message(dbus_message_new_method_call(to.name.c_str(), to.path.c_str(), interface, method)),
            to.bus};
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

// The object `iter` holds, an (so) pair, on the connection `bus`; nothing for the null object or another
// application's object, which this connection may not reach.
std::optional<Address> objectAt(DBusMessageIter* iter, DBusConnection* bus, const std::string& name) {
    if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_STRUCT)
        return std::nullopt;
    DBusMessageIter pair;
    dbus_message_iter_recurse(iter, &pair);
    const char* owner = nullptr;
    const char* path = nullptr;
    if (dbus_message_iter_get_arg_type(&pair) != DBUS_TYPE_STRING)
        return std::nullopt;
    dbus_message_iter_get_basic(&pair, &owner);
    if (!dbus_message_iter_next(&pair) || dbus_message_iter_get_arg_type(&pair) != DBUS_TYPE_OBJECT_PATH)
        return std::nullopt;
    dbus_message_iter_get_basic(&pair, &path);
    if (name != owner || std::string_view(path) == "/org/a11y/atspi/null")
        return std::nullopt;
    return Address{bus, name, path};
}

// The object that `reply` holds first.
std::optional<Address> firstObject(const Message& reply, const Address& from) {
    DBusMessageIter iter;
    if (!reply || !dbus_message_iter_init(reply.get(), &iter))
        return std::nullopt;
    return objectAt(&iter, from.bus, from.name);
}

// The objects of the array that `reply` holds first.
std::vector<Address> objects(const Message& reply, const Address& from) {
    std::vector<Address> result;
    DBusMessageIter iter;
    if (!reply || !dbus_message_iter_init(reply.get(), &iter) ||
        dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY)
        return result;
    DBusMessageIter each;
    for (dbus_message_iter_recurse(&iter, &each); dbus_message_iter_get_arg_type(&each) != DBUS_TYPE_INVALID;
         dbus_message_iter_next(&each))
        if (auto object = objectAt(&each, from.bus, from.name))
            result.push_back(std::move(*object));
    return result;
}

std::optional<QString> textOf(const Message& reply) {
    // The string belongs to its answer.
    if (const auto text = firstValue<const char*>(reply, DBUS_TYPE_STRING))
        return QString::fromUtf8(*text);
    return std::nullopt;
}

AtspiRole roleOf(const Message& reply) {
    const auto role = firstValue<dbus_uint32_t>(reply, DBUS_TYPE_UINT32);
    if (!role)
        return ATSPI_ROLE_INVALID;
    return *role < ATSPI_ROLE_LAST_DEFINED ? static_cast<AtspiRole>(*role) : ATSPI_ROLE_UNKNOWN;
}

// Whether the interface list that `reply` holds names the Text interface; calls to an interface an object
// lacks make some toolkits complain.
bool hasText(const Message& reply) {
    DBusMessageIter iter;
    if (!reply || !dbus_message_iter_init(reply.get(), &iter) ||
        dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY)
        return false;
    DBusMessageIter each;
    for (dbus_message_iter_recurse(&iter, &each); dbus_message_iter_get_arg_type(&each) == DBUS_TYPE_STRING;
         dbus_message_iter_next(&each)) {
        const char* name = nullptr;
        dbus_message_iter_get_basic(&each, &name);
        if (std::string_view(name) == "org.a11y.atspi.Text")
            return true;
    }
    return false;
}

Call textCall(const Address& object) {
    Call call = methodCall(object, "org.a11y.atspi.Text", "GetText");
    const dbus_int32_t start = 0;
    const dbus_int32_t whole = -1;
    if (call.message)
        dbus_message_append_args(call.message.get(), DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32, &whole,
                                 DBUS_TYPE_INVALID);
    return call;
}

// One call and its answer, held to what is left of the deadline.
Message ask(const Call& call, const Deadline& deadline) {
    const int timeout = deadline.callTimeout();
    return timeout > 0 ? answer(send(call, timeout)) : nullptr;
}

bool isWindow(AtspiRole role) {
    return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG;
}

} // namespace

Address address(AtspiAccessible* object) {
    const AtspiObject* base = ATSPI_OBJECT(object);
    if (!base->app || !base->app->bus || !base->app->bus_name || !base->path)
        return {};
    return {base->app->bus, base->app->bus_name, base->path};
}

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
    const AtspiRect given = *rect;
    g_free(rect);
    // Another application's numbers: edges beyond int are no rectangle (and would overflow QRect).
    const auto fits = [](long long edge) { return edge >= INT_MIN && edge <= INT_MAX; };
    if (!fits(static_cast<long long>(given.x) + given.width - 1) ||
        !fits(static_cast<long long>(given.y) + given.height - 1))
        return std::nullopt;
    const QRect value(given.x, given.y, given.width, given.height);
    if (value.width() <= 0 && value.height() <= 0)
        return std::nullopt;
    return value;
}

namespace {

// One Collection query: the objects with role `wanted` below the collection's own in document order, at
// most `limit`; nothing when it fails or times out.
std::optional<std::vector<Object>> matches(AtspiCollection* collection, AtspiRole wanted, int limit) {
    GArray* roles = g_array_new(FALSE, FALSE, sizeof(AtspiRole));
    g_array_append_val(roles, wanted);
    Ref<AtspiMatchRule> rule(
        atspi_match_rule_new(nullptr, ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE,
                             roles, ATSPI_Collection_MATCH_ANY, nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
    g_array_unref(roles);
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
        auto found = matches(collection.get(), wanted, 1);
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

namespace {

// Drops the objects past the first `limit` in document order from `nodes`, and the lists that hold them,
// marking them in `dropped`; gives how many went. Objects yet to come can only go before those.
std::size_t prune(std::vector<Node>& nodes, std::vector<char>& dropped, std::size_t limit) {
    std::size_t gone = 0;
    const auto drop = [&](std::size_t first) {
        std::vector<std::size_t> below{first};
        while (!below.empty()) {
            const std::size_t index = below.back();
            below.pop_back();
            dropped[index] = 1;
            ++gone;
            below.insert(below.end(), nodes[index].children.begin(), nodes[index].children.end());
        }
    };
    std::size_t seen = 1;
    std::vector<std::pair<std::size_t, std::size_t>> stack{{0, 0}}; // a node and its next child
    while (!stack.empty()) {
        auto& [parent, next] = stack.back();
        auto& children = nodes[parent].children;
        if (next < children.size() && seen >= limit) {
            for (std::size_t i = next; i < children.size(); ++i)
                drop(children[i]);
            children.resize(next);
        }
        if (next >= children.size()) {
            stack.pop_back();
            continue;
        }
        ++seen;
        const std::size_t child = children[next++];
        stack.emplace_back(child, 0);
    }
    return gone;
}

} // namespace

std::vector<Node> readTree(Address root, int limit, AtspiRole alone, const Deadline& deadline,
                           ReadTimes* times) {
    const char* accessible = "org.a11y.atspi.Accessible";
    enum class Ask { role, interfaces, text, children };
    struct Sent {
        DBusPendingCall* call;
        std::size_t node;
        Ask ask;
    };
    const auto room = static_cast<std::size_t>(std::max(limit, 1));
    std::vector<Node> nodes;
    nodes.push_back({std::move(root)});
    // Objects past the limit in document order, once known to be; the walk never reaches them.
    std::vector<char> dropped(1, 0);
    std::size_t kept = 1;
    std::deque<std::pair<std::size_t, Ask>> asks{{0, Ask::role}, {0, Ask::interfaces}};
    std::deque<Sent> sent;
    const auto drop = [&sent] {
        for (const Sent& each : sent) {
            dbus_pending_call_cancel(each.call);
            dbus_pending_call_unref(each.call);
        }
        sent.clear();
    };
    bool seenAlone = false;
    for (;;) {
        const int timeout = deadline.callTimeout();
        if (timeout <= 0)
            break;
        while (sent.size() < callsInFlight && !asks.empty()) {
            const auto [index, kind] = asks.front();
            asks.pop_front();
            if (dropped[index])
                continue;
            const Address& to = nodes[index].address;
            const Call call = kind == Ask::role         ? methodCall(to, accessible, "GetRole")
                              : kind == Ask::interfaces ? methodCall(to, accessible, "GetInterfaces")
                              : kind == Ask::text       ? textCall(to)
                                                        : methodCall(to, accessible, "GetChildren");
            // A long list may take its application longer than other calls: it has what is left.
            if (DBusPendingCall* pending = send(call, kind == Ask::children ? deadline.left() : timeout))
                sent.push_back({pending, index, kind});
        }
        if (sent.empty())
            break;
        Sent next = sent.front();
        sent.pop_front();
        const auto asked = std::chrono::steady_clock::now();
        const Message reply = answer(next.call);
        if (times)
            (next.ask == Ask::children ? times->listing : times->reads) +=
                std::chrono::steady_clock::now() - asked;
        if (dropped[next.node])
            continue;
        switch (next.ask) {
        case Ask::role:
            nodes[next.node].role = roleOf(reply);
            break;
        case Ask::interfaces:
            if (nodes[next.node].role == alone && !seenAlone) {
                // Only the tree below it is read: what else was asked is dropped.
                seenAlone = true;
                drop();
                asks.clear();
                Node area = std::move(nodes[next.node]);
                nodes.clear();
                nodes.push_back(std::move(area));
                dropped.assign(1, 0);
                kept = 1;
                next.node = 0;
            }
            if (nodes[next.node].role != ATSPI_ROLE_PASSWORD_TEXT)
                asks.emplace_back(next.node, hasText(reply) ? Ask::text : Ask::children);
            break;
        case Ask::text:
            nodes[next.node].text = textOf(reply);
            if (!nodes[next.node].text)
                asks.emplace_back(next.node, Ask::children);
            break;
        case Ask::children:
            for (Address& child : objects(reply, nodes[next.node].address)) {
                nodes[next.node].children.push_back(nodes.size());
                asks.emplace_back(nodes.size(), Ask::role);
                asks.emplace_back(nodes.size(), Ask::interfaces);
                nodes.push_back({std::move(child)});
                dropped.push_back(0);
                ++kept;
            }
            // Pruned only once twice the limit is held, so that each pruning drops at least as many objects
            // as it keeps.
            if (kept > 2 * room)
                kept -= prune(nodes, dropped, room);
            break;
        }
    }
    drop();
    return nodes;
}

std::optional<Embedded> embeddedAt(const Address& object, int offset, const Deadline& deadline) {
    Call linkIndex = methodCall(object, "org.a11y.atspi.Hypertext", "GetLinkIndex");
    const dbus_int32_t at = offset;
    if (!linkIndex.message ||
        !dbus_message_append_args(linkIndex.message.get(), DBUS_TYPE_INT32, &at, DBUS_TYPE_INVALID))
        return std::nullopt;
    const auto index = firstValue<dbus_int32_t>(ask(linkIndex, deadline), DBUS_TYPE_INT32);
    if (!index || *index < 0)
        return std::nullopt;
    Call getLink = methodCall(object, "org.a11y.atspi.Hypertext", "GetLink");
    if (!getLink.message ||
        !dbus_message_append_args(getLink.message.get(), DBUS_TYPE_INT32, &*index, DBUS_TYPE_INVALID))
        return std::nullopt;
    const auto link = firstObject(ask(getLink, deadline), object);
    if (!link)
        return std::nullopt;
    Call getObject = methodCall(*link, "org.a11y.atspi.Hyperlink", "GetObject");
    const dbus_int32_t first = 0;
    if (!getObject.message ||
        !dbus_message_append_args(getObject.message.get(), DBUS_TYPE_INT32, &first, DBUS_TYPE_INVALID))
        return std::nullopt;
    auto embedded = firstObject(ask(getObject, deadline), *link);
    if (!embedded)
        return std::nullopt;
    Embedded result{std::move(*embedded)};
    result.role = roleOf(ask(methodCall(result.address, "org.a11y.atspi.Accessible", "GetRole"), deadline));
    if (result.role != ATSPI_ROLE_PASSWORD_TEXT &&
        hasText(ask(methodCall(result.address, "org.a11y.atspi.Accessible", "GetInterfaces"), deadline)))
        result.text = textOf(ask(textCall(result.address), deadline));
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
