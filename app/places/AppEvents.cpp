#include "places/AppEvents.h"

#include "Async.h"

#include <QPointer>

#include <atspi/atspi.h>

#include <atomic>

namespace vesk {

namespace {

constexpr const char* heard[] = {"object:state-changed:focused", "object:selection-changed",
                                 "object:active-descendant-changed"};

} // namespace

// Lives on the AT-SPI thread from registration to deregistration; `target` is read there only.
struct AppEvents::Listener {
    pid_t pid = 0;
    QPointer<AppEvents> target;
    std::atomic<bool> live{true};
    AtspiEventListener* listener = nullptr;

    static void onEvent(AtspiEvent* event, void* data) {
        auto* self = static_cast<Listener*>(data);
        if (!self->live || !event->source)
            return;
        GError* error = nullptr;
        const auto pid = static_cast<pid_t>(atspi_accessible_get_process_id(event->source, &error));
        if (error) {
            g_error_free(error);
            return;
        }
        if (pid != self->pid)
            return;
        async::deliver(self->target, [target = self->target] { Q_EMIT target->changed(); });
    }
};

AppEvents::AppEvents(std::shared_ptr<AtSpi> atspi, pid_t pid, QObject* parent)
    : QObject(parent), atspi_(std::move(atspi)), listener_(std::make_shared<Listener>()) {
    listener_->pid = pid;
    listener_->target = this;
    atspi_->post([listener = listener_] {
        if (!listener->live)
            return;
        listener->listener = atspi_event_listener_new(Listener::onEvent, listener.get(), nullptr);
        for (const char* event : heard)
            atspi_event_listener_register(listener->listener, event, nullptr);
    });
}

AppEvents::~AppEvents() {
    listener_->live = false;
    atspi_->post([listener = listener_] {
        if (!listener->listener)
            return;
        for (const char* event : heard)
            atspi_event_listener_deregister(listener->listener, event, nullptr);
        g_object_unref(listener->listener);
        listener->listener = nullptr;
    });
}

} // namespace vesk
