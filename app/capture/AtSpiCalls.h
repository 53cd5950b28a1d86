#pragma once

// Small AT-SPI readers shared by the capture and the place facts; reader thread only. Every failed call,
// timeout, missing interface or value of the wrong kind gives the empty result.

#include "capture/AtSpi.h"

#include <QRect>
#include <QString>

#include <atspi/atspi.h>

#include <climits>
#include <memory>
#include <optional>
#include <span>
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
// A rectangle, taking ownership of `rect`; nothing without one or when both sides are 0 or less.
std::optional<QRect> rect(AtspiRect* rect);
// The first object with `role` in breadth-first order from `root` (included), examining at most `limit`
// objects; one Collection query instead where the application offers it.
Object find(AtspiRole role, AtspiAccessible* root, int limit, const Deadline& deadline);
// The objects below `root` with the Text interface in document order, at most `limit`, from one Collection
// query; nothing when the query fails or times out.
std::optional<std::vector<Object>> textObjects(AtspiCollection* root, int limit, const Deadline& deadline);

// The roles of `objects`, ATSPI_ROLE_INVALID where a read fails. The calls go out many at a time, so that
// the lot waits for about one round trip instead of one per object.
std::vector<AtspiRole> roles(std::span<const Object> objects, const Deadline& deadline);
// The whole text and child count of each object, read the same way; a failed read leaves its part empty.
struct TextRead {
    std::optional<QString> text;
    int children = 0;
};
std::vector<TextRead> texts(std::span<AtspiAccessible* const> objects, const Deadline& deadline);

// The application object of process `pid` on the desktop.
Object application(pid_t pid, const Deadline& deadline);
// The application's active top-level object, else its first window-like child, else its first child.
Object activeWindow(AtspiAccessible* application, const Deadline& deadline);

} // namespace vesk::atspi
