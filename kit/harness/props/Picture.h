#pragma once

#include "service/Coding.h"

#include <optional>
#include <string>

namespace vesk {

// Props of "picture": one picture with its caption.
struct Picture {
    std::string image;
    std::string say;
    std::string means;
    std::optional<std::string> note;

    static constexpr auto coding() {
        return record("Picture", field("image", &Picture::image), field("say", &Picture::say),
                      field("means", &Picture::means), field("note", &Picture::note));
    }
    bool operator==(const Picture&) const = default;
};

} // namespace vesk
