#include "selection/SelectionLayout.h"

#include "UserDefaults.h"

#include "harness/Harness.h"

#include <algorithm>

namespace vesk {

bool takesSelection(const Action& action) {
    return action.runs == Action::Runs::speech ||
           (action.prompt && action.prompt->find("{selection}") != std::string::npos);
}

std::vector<Action> SelectionLayout::all() const {
    std::vector<Action> list;
    if (play)
        list.push_back(*play);
    if (save)
        list.push_back(*save);
    list.insert(list.end(), actions.begin(), actions.end());
    return list;
}

SelectionLayout SelectionLayout::make(const Harness& harness, bool own, UserDefaults& defaults) {
    SelectionLayout layout;
    std::vector<Action> rest;
    for (const Action& action : harness.actions) {
        if (!takesSelection(action))
            continue;
        if (action.runs == Action::Runs::speech) {
            if (!layout.play)
                layout.play = action;
        } else if (action.id == "save") {
            if (!layout.save)
                layout.save = action;
        } else {
            rest.push_back(action);
        }
    }
    const auto counts = uses(defaults);
    auto count = [&](const Action& action) {
        const auto found = counts.find(action.id);
        return found == counts.end() ? 0LL : found->second;
    };
    for (const Action& action : rest)
        if (action.id != "check")
            layout.actions.push_back(action);
    // Stable: equal counts keep the harness order.
    std::stable_sort(layout.actions.begin(), layout.actions.end(),
                     [&](const Action& a, const Action& b) { return count(a) > count(b); });
    if (own)
        for (const Action& action : rest)
            if (action.id == "check")
                layout.actions.push_back(action);
    return layout;
}

std::map<std::string, long long> SelectionLayout::uses(UserDefaults& defaults) {
    const auto stored = defaults.value(usesKey);
    const JSONValue::Object* object = stored ? stored->objectValue() : nullptr;
    if (!object)
        return {};
    std::map<std::string, long long> counts;
    for (const auto& [id, value] : *object) {
        const auto integer = value.integerValue();
        if (!integer)
            return {};
        counts[id] = *integer;
    }
    return counts;
}

void SelectionLayout::recordUse(UserDefaults& defaults, const std::string& id) {
    auto counts = uses(defaults);
    ++counts[id];
    JSONValue::Object object;
    for (const auto& [action, count] : counts)
        object.set(action, JSONValue(count));
    defaults.set(usesKey, JSONValue(std::move(object)));
}

} // namespace vesk
