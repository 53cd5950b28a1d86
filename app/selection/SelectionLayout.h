#pragma once

// Which harness actions the selection widget offers and in what order: the first speech action is the
// play button, the first "save" action the save button, and the other tutor actions that take a selection
// follow by how often the learner took them from the widget (the user default "actionUses"); "check" comes
// last and only for the learner's own text.

#include "service/Action.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

struct Harness;
class UserDefaults;

// Runs as speech, or its prompt has a place for the selection.
bool takesSelection(const Action& action);

struct SelectionLayout {
    static constexpr const char* usesKey = "actionUses";

    std::optional<Action> play;
    std::vector<Action> actions;
    std::optional<Action> save;

    // The order in which a shortcut key looks for its action: play, save, then the others.
    std::vector<Action> all() const;

    static SelectionLayout make(const Harness& harness, bool own, UserDefaults& defaults);
    // The stored use counts; empty when the stored value is not an object of integers.
    static std::map<std::string, long long> uses(UserDefaults& defaults);
    // Counts one use of the action; a stored value that does not read is replaced.
    static void recordUse(UserDefaults& defaults, const std::string& id);
};

} // namespace vesk
