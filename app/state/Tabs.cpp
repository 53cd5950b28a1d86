#include "state/Tabs.h"

#include "UserDefaults.h"

#include <algorithm>

namespace vesk {

namespace {

constexpr std::string_view openTabsKey = "openTabs";

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

Tabs::Tabs(UserDefaults& defaults, QObject* parent) : QObject(parent), defaults_(defaults) {
    const auto stored = defaults_.value(openTabsKey);
    if (!stored || !stored->arrayValue())
        return;
    std::vector<Tab> restored;
    for (const JSONValue& id : *stored->arrayValue()) {
        if (!id.stringValue())
            return; // not a list of strings: nothing comes back
        restored.push_back(Tab::of(text(*id.stringValue())));
    }
    items_ = std::move(restored);
}

void Tabs::setItems(std::vector<Tab> items) {
    changeItems(std::move(items));
}

void Tabs::setCurrent(Place place) {
    if (place == current_)
        return;
    current_ = std::move(place);
    Q_EMIT currentChanged();
}

void Tabs::clearInfo() {
    info_.clear();
    Q_EMIT infoChanged();
}

void Tabs::changeItems(std::vector<Tab> items) {
    const bool changed = items != items_;
    for (const Tab& tab : items)
        if (tab.material && !holds(tab))
            openedAt_[*tab.material] = ++openings_;
    items_ = std::move(items);
    std::erase_if(openedAt_, [this](const auto& entry) { return !holds(Tab::of(entry.first)); });
    save();
    if (changed)
        Q_EMIT itemsChanged();
}

bool Tabs::holds(const Tab& tab) const {
    return std::find(items_.begin(), items_.end(), tab) != items_.end();
}

void Tabs::open(const QString& material) {
    const Tab tab = Tab::of(material);
    if (!holds(tab)) {
        auto items = items_;
        items.push_back(tab);
        changeItems(std::move(items));
    }
    setCurrent(tab);
}

std::optional<Tab> Tabs::draft() const {
    const auto found =
        std::find_if(items_.begin(), items_.end(), [](const Tab& tab) { return tab.isDraft(); });
    return found != items_.end() ? std::optional(*found) : std::nullopt;
}

void Tabs::openDraft() {
    if (auto open = draft()) {
        setCurrent(*open);
        return;
    }
    const Tab made = Tab::draft(++draftsMade_);
    auto items = items_;
    items.push_back(made);
    changeItems(std::move(items));
    setCurrent(made);
}

void Tabs::close(const Tab& tab) {
    const auto found = std::find(items_.begin(), items_.end(), tab);
    if (found == items_.end())
        return;
    const auto index = static_cast<std::size_t>(found - items_.begin());
    auto items = items_;
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
    changeItems(std::move(items));
    if (tab.material && info_.erase(*tab.material))
        Q_EMIT infoChanged();
    if (current_ == Place(tab)) {
        if (items_.empty())
            setCurrent(Pane::library);
        else
            setCurrent(items_[std::min(index, items_.size() - 1)]);
    }
}

void Tabs::replace(const Tab& tab, const QString& material) {
    const auto found = std::find(items_.begin(), items_.end(), tab);
    if (found == items_.end()) {
        open(material);
        return;
    }
    const Tab target = Tab::of(material);
    auto items = items_;
    const auto index = found - items_.begin();
    if (holds(target))
        items.erase(items.begin() + index);
    else
        items[static_cast<std::size_t>(index)] = target;
    changeItems(std::move(items));
    setCurrent(target);
}

void Tabs::setInfo(const Material& material) {
    const QString id = text(material.id);
    if (!holds(Tab::of(id)))
        return;
    TabInfo label{text(material.title), material.image ? std::optional(text(*material.image)) : std::nullopt};
    auto it = info_.find(id);
    if (it != info_.end() && it->second == label)
        return;
    info_[id] = std::move(label);
    Q_EMIT infoChanged();
}

void Tabs::sync(const std::vector<MaterialSummary>& library, std::optional<Mark> asOf) {
    std::map<QString, const MaterialSummary*> lookup;
    for (const auto& summary : library)
        lookup.emplace(text(summary.id), &summary); // the first of a repeated id wins
    const auto before = items_;
    for (const Tab& tab : before) {
        if (tab.isDraft())
            continue;
        if (auto it = lookup.find(*tab.material); it != lookup.end()) {
            const auto& summary = *it->second;
            info_[*tab.material] = TabInfo{
                text(summary.title), summary.image ? std::optional(text(*summary.image)) : std::nullopt};
            Q_EMIT infoChanged();
        } else if (auto opened = openedAt_.find(*tab.material);
                   !asOf || opened == openedAt_.end() || opened->second <= *asOf) {
            close(tab);
        }
    }
}

void Tabs::save() {
    JSONValue::Array ids;
    for (const Tab& tab : items_)
        if (tab.material)
            ids.emplace_back(tab.material->toStdString());
    defaults_.set(openTabsKey, JSONValue(std::move(ids)));
}

} // namespace vesk
