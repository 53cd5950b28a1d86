#pragma once

#include "harness/props/PropsTable.h"
#include "service/Coding.h"

#include <optional>
#include <string>

namespace vesk {

// Props of "forms": the forms of one word.
struct Forms {
    using Table = PropsTable;

    std::string lemma;
    std::string pos; // part of speech
    Table table;
    std::optional<std::string> note;

    static constexpr auto coding() {
        return record("Forms", field("lemma", &Forms::lemma), field("pos", &Forms::pos),
                      field("table", &Forms::table), field("note", &Forms::note));
    }
    bool operator==(const Forms&) const = default;
};

} // namespace vesk
