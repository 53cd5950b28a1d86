#pragma once

#include "service/Coding.h"

#include <optional>
#include <string>
#include <vector>

namespace vesk {

// Props of "sentence-frame": a sentence laid out in its named parts.
struct SentenceFrame {
    struct Slot {
        std::string name;
        std::string words;
        std::optional<bool> verb; // the part that holds the verb

        static constexpr auto coding() {
            return record("Slot", field("name", &Slot::name), field("words", &Slot::words),
                          field("verb", &Slot::verb));
        }
        bool operator==(const Slot&) const = default;
    };

    std::string say;
    std::string mean;
    std::vector<Slot> slots;
    std::optional<std::string> note;

    static constexpr auto coding() {
        return record("SentenceFrame", field("say", &SentenceFrame::say), field("mean", &SentenceFrame::mean),
                      field("slots", &SentenceFrame::slots), field("note", &SentenceFrame::note));
    }
    bool operator==(const SentenceFrame&) const = default;
};

} // namespace vesk
