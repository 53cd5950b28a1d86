#pragma once

#include "service/Coding.h"

#include <optional>
#include <string>
#include <vector>

namespace vesk {

struct RegisterSide {
    std::string label;
    std::string say;
    std::vector<std::string> marks; // parts of say that are highlighted

    static constexpr auto coding() {
        return record("RegisterSide", field("label", &RegisterSide::label), field("say", &RegisterSide::say),
                      field("marks", &RegisterSide::marks));
    }
    bool operator==(const RegisterSide&) const = default;
};

// Props of "register": the same meaning said formally and informally.
struct Register {
    std::string mean;
    RegisterSide formal;
    RegisterSide informal;
    std::optional<std::string> note;

    static constexpr auto coding() {
        return record("Register", field("mean", &Register::mean), field("formal", &Register::formal),
                      field("informal", &Register::informal), field("note", &Register::note));
    }
    bool operator==(const Register&) const = default;
};

} // namespace vesk
