#pragma once

// Small AT-SPI readers shared by the capture and the place facts; reader thread only. Every failed call,
// timeout, missing interface or value of the wrong kind gives the empty result.

#include "platform/AtSpi.h"

#include <QRect>
#include <QString>

#include <atspi/atspi.h>

#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk::atspi {

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T> using Ref = std::unique_ptr<T, Unref>;
using Object = Ref<AtspiAccessible>;

AtspiRole role(AtspiAccessible* object);
std::optional<QString> name(AtspiAccessible* object);
bool hasState(AtspiAccessible* object, AtspiStateType state);
// The object's whole text through its Text interface.
std::optional<QString> text(AtspiAccessible* object);
// The first `limit` children in their order; objects that fail to come are left out.
std::vector<Object> children(AtspiAccessible* object, const Deadline& deadline, int limit = INT_MAX);
// A rectangle, taking ownership of `rect`; nothing without one, when both sides are 0 or less, or when an
// edge lies beyond int.
std::optional<QRect> rect(AtspiRect* rect);
// The first object with `role` in breadth-first order from `root` (included), examining at most `limit`
// objects; one Collection query instead where the application offers it.
Object find(AtspiRole role, AtspiAccessible* root, int limit, const Deadline& deadline);

// An object as calls sent raw address it: its application's connection, bus name and path.
struct Address {
    DBusConnection* bus = nullptr;
    std::string name;
    std::string path;
};
Address address(AtspiAccessible* object);

// One object of a tree read ahead by `readTree`.
struct Node {
    Address address;
    AtspiRole role = ATSPI_ROLE_INVALID;
    std::optional<QString> text;
    // Indices of the children in the tree, in their order; asked for only where no text came.
    std::vector<std::size_t> children;
};
// The tree below `root`, which is its first node: breadth-first, each object's children listed in one call
// (which may take what is left of the deadline), and the roles, texts and lists of many objects asked at
// once, so that the application is never left waiting for the next question. A password field's text is
// never asked for. Where an object with role `alone` comes, the tree below it is read instead of the rest.
// The first `limit` objects in document order; what has come when the deadline passes.
std::vector<Node> readTree(Address root, int limit, AtspiRole alone, const Deadline& deadline,
                           ReadTimes* times = nullptr);

// The object embedded at code point `offset` of `object`'s hypertext, with its role and text.
struct Embedded {
    Address address;
    AtspiRole role = ATSPI_ROLE_INVALID;
    std::optional<QString> text;
};
std::optional<Embedded> embeddedAt(const Address& object, int offset, const Deadline& deadline);

// The application object of process `pid` on the desktop.
Object application(pid_t pid, const Deadline& deadline);
// The application's active top-level object, else its first window-like child, else its first child.
Object activeWindow(AtspiAccessible* application, const Deadline& deadline);

} // namespace vesk::atspi
