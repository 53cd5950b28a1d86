#include "harness/ComponentProps.h"

#include <utility>

namespace vesk {

namespace {

constexpr auto names = std::to_array<std::string_view>(
    {"alternatives", "contrast", "correction", "custom", "dialogue", "exam-task", "examples", "explain",
     "forms", "gloss-chunks", "next", "pattern", "picture", "register", "scene", "sentence-frame", "quiz",
     "shadow"});
static_assert(names.size() == std::variant_size_v<ComponentProps::variant>,
              "widgetNames needs exactly one name for each ComponentProps kind");

} // namespace

const std::array<std::string_view, std::variant_size_v<ComponentProps::variant>> widgetNames = names;

std::string_view ComponentProps::widgetName() const {
    return widgetNames[index()];
}

namespace {

template <std::size_t I> ComponentProps decodeCase(std::string_view json) {
    using Props = std::variant_alternative_t<I, ComponentProps::variant>;
    return ComponentProps(std::in_place_index<I>, decodeJSON<Props>(json));
}

template <std::size_t... I>
std::unordered_map<std::string_view, WidgetDecoder> makeDecoders(std::index_sequence<I...>) {
    std::unordered_map<std::string_view, WidgetDecoder> table;
    table.reserve(sizeof...(I));
    (table.emplace(widgetNames[I], &decodeCase<I>), ...);
    return table;
}

} // namespace

const std::unordered_map<std::string_view, WidgetDecoder>& widgetDecoders() {
    static const auto table = makeDecoders(std::make_index_sequence<widgetNames.size()>{});
    return table;
}

} // namespace vesk
