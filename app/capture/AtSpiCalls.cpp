#include "capture/AtSpiCalls.h"

#include <algorithm>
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

Object find(AtspiRole wanted, AtspiAccessible* root, int limit, const Deadline& deadline) {
    if (limit <= 0 || !deadline.arm())
        return nullptr;
    if (Ref<AtspiCollection> collection{atspi_accessible_get_collection_iface(root)}) {
        GArray* roles = g_array_new(FALSE, FALSE, sizeof(AtspiRole));
        g_array_append_val(roles, wanted);
        Ref<AtspiMatchRule> rule(atspi_match_rule_new(
            nullptr, ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, roles,
            ATSPI_Collection_MATCH_ANY, nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
        g_array_unref(roles);
        Error error;
        GArray* found = atspi_collection_get_matches(collection.get(), rule.get(),
                                                     ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &error);
        if (!error && found) {
            Object first;
            if (found->len > 0)
                first.reset(
                    static_cast<AtspiAccessible*>(g_object_ref(g_array_index(found, AtspiAccessible*, 0))));
            for (guint i = 0; i < found->len; ++i)
                g_object_unref(g_array_index(found, AtspiAccessible*, i));
            g_array_free(found, TRUE);
            // The root itself is not among the matches.
            if (role(root) == wanted)
                return Object(static_cast<AtspiAccessible*>(g_object_ref(root)));
            return first;
        }
        if (found)
            g_array_free(found, TRUE);
        // A failed or timed-out query: searching by hand would cost the slow application far more calls.
        return nullptr;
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
