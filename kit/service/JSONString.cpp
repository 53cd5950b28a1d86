#include "service/JSONString.h"

#include <ostream>

namespace vesk {

void JSONString::assign(std::string_view text, JSONArena* arena) {
    size_ = text.size();
    if (text.size() <= insideCapacity) {
        data_ = inside_;
        std::memcpy(inside_, text.data(), text.size());
        return;
    }
    char* storage;
    if (arena && arena->isOpen()) {
        storage = arena->allocateText(text.size());
        arena->hold();
        arena_ = arena;
    } else {
        storage = new char[text.size()];
        arena_ = nullptr;
    }
    std::memcpy(storage, text.data(), text.size());
    data_ = storage;
}

std::ostream& operator<<(std::ostream& out, const JSONString& text) {
    return out << text.view();
}

} // namespace vesk
