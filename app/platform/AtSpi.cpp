#include "platform/AtSpi.h"

#include "platform/AtSpiCalls.h"
#include "platform/Log.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <climits>
#include <map>
#include <vector>

namespace vesk {

struct AtSpi::State {
    GMainContext* context = nullptr;
    // Never run: libatspi moves its connections only to a context other than the one it holds.
    GMainContext* aside = nullptr;
    bool running = true;
    std::vector<const void*> connections;
    AtspiEventListener* listener = nullptr;
    std::map<pid_t, AtspiAccessible*> focus;
    std::mutex mutex;
    std::condition_variable ready;
    bool started = false;
};

int Deadline::left() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

int Deadline::callTimeout() const {
    return std::min(left(), 1000);
}

bool Deadline::arm() const {
    const int timeout = callTimeout();
    if (timeout <= 0)
        return false;
    atspi_set_timeout(timeout, timeout);
    return true;
}

namespace {

void onFocus(AtspiEvent* event, void* data) {
    auto& focus = static_cast<AtSpi::State*>(data)->focus;
    if (!event->source)
        return;
    GError* error = nullptr;
    const auto pid = static_cast<pid_t>(atspi_accessible_get_process_id(event->source, &error));
    if (error) {
        g_error_free(error);
        return;
    }
    const auto found = focus.find(pid);
    if (event->detail1) {
        if (found != focus.end())
            g_object_unref(found->second);
        focus[pid] = static_cast<AtspiAccessible*>(g_object_ref(event->source));
    } else if (found != focus.end() && found->second == event->source) {
        g_object_unref(found->second);
        focus.erase(found);
    }
}

// The connections libatspi holds to the applications of the desktop, in its order.
std::vector<const void*> connections() {
    std::vector<const void*> held;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop)
        return held;
    if (desktop->children)
        for (guint i = 0; i < desktop->children->len; ++i) {
            const auto* app = static_cast<AtspiAccessible*>(g_ptr_array_index(desktop->children, i));
            held.push_back(app && app->parent.app ? app->parent.app->bus : nullptr);
        }
    g_object_unref(desktop);
    return held;
}

// libatspi opens its direct connection to an application (the toolkit's peer-to-peer bus) on GLib's
// default main context, which the GUI thread's event loop runs, so that the replies and events on it would
// be handled there. Handing libatspi another context and then its own again moves every connection it
// holds to the applications of the desktop onto this thread's context. Done whenever those connections
// changed: after each turn of this thread's loop, where one is opened, and before each posted read.
void keepConnections(AtSpi::State& state) {
    auto held = connections();
    if (held == state.connections)
        return;
    atspi_set_main_context(state.aside);
    atspi_set_main_context(state.context);
    state.connections = std::move(held);
}

struct Posted {
    AtSpi::State* state;
    std::function<void()> work;
};

gboolean runOnce(gpointer data) {
    auto* posted = static_cast<Posted*>(data);
    keepConnections(*posted->state);
    posted->work();
    return G_SOURCE_REMOVE;
}

void dropWork(gpointer data) {
    delete static_cast<Posted*>(data);
}

} // namespace

std::shared_ptr<AtSpi> AtSpi::open() {
    static std::mutex mutex;
    static std::weak_ptr<AtSpi> current;
    std::lock_guard lock(mutex);
    if (auto running = current.lock())
        return running;
    // The connections moved to the reader's context are safe from the GUI thread only while that thread
    // leaves GLib's default main context alone (main() sets QT_NO_GLIB).
    if (const QCoreApplication* app = QCoreApplication::instance())
        if (const QAbstractEventDispatcher* loop = app->thread()->eventDispatcher();
            loop && loop->inherits("QEventDispatcherGlib"))
            logWarning("capture", "the GUI thread runs GLib's main context (QT_NO_GLIB is not set): AT-SPI "
                                  "replies may be handled there as well as on the AT-SPI thread");
    std::shared_ptr<AtSpi> made(new AtSpi());
    current = made;
    return made;
}

AtSpi::AtSpi() : state_(std::make_unique<State>()) {
    // libatspi keeps its bus watches on the context it was last given, so a context is never freed.
    state_->context = g_main_context_new();
    state_->aside = g_main_context_new();
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [this] { return state_->started; });
}

AtSpi::~AtSpi() {
    post([this] { state_->running = false; });
    thread_.join();
}

void AtSpi::run() {
    g_main_context_push_thread_default(state_->context);
    atspi_init();
    atspi_set_main_context(state_->context);
    state_->listener = atspi_event_listener_new(onFocus, state_.get(), nullptr);
    GError* error = nullptr;
    if (!atspi_event_listener_register(state_->listener, "object:state-changed:focused", &error) || error) {
        logWarning("capture",
                   std::string("focus changes cannot be followed; a capture must search the window "
                               "for the focused text: ") +
                       (error ? error->message : "the listener was refused"));
        g_clear_error(&error);
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->started = true;
    }
    state_->ready.notify_all();

    while (state_->running) {
        g_main_context_iteration(state_->context, TRUE);
        keepConnections(*state_);
    }

    atspi_event_listener_deregister(state_->listener, "object:state-changed:focused", nullptr);
    g_object_unref(state_->listener);
    for (auto& [pid, object] : state_->focus)
        g_object_unref(object);
    state_->focus.clear();
    // Run what was posted after the quit, so that nothing waiting on it is left hanging.
    while (g_main_context_iteration(state_->context, FALSE)) {
    }
    g_main_context_pop_thread_default(state_->context);
}

void AtSpi::post(std::function<void()> work) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, runOnce, new Posted{state_.get(), std::move(work)}, dropWork);
    g_source_attach(source, state_->context);
    g_source_unref(source);
}

void* AtSpi::trackedFocus(pid_t pid) const {
    const auto found = state_->focus.find(pid);
    return found == state_->focus.end() ? nullptr : g_object_ref(found->second);
}

} // namespace vesk
