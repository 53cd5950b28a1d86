#pragma once

// The props of any of the 18 widget kinds, and the table that decodes a tool input by widget name.

#include "harness/props/Alternatives.h"
#include "harness/props/Contrast.h"
#include "harness/props/Correction.h"
#include "harness/props/Custom.h"
#include "harness/props/Dialogue.h"
#include "harness/props/ExamTask.h"
#include "harness/props/Examples.h"
#include "harness/props/Explain.h"
#include "harness/props/Forms.h"
#include "harness/props/GlossChunks.h"
#include "harness/props/Next.h"
#include "harness/props/Pattern.h"
#include "harness/props/Picture.h"
#include "harness/props/Quiz.h"
#include "harness/props/Register.h"
#include "harness/props/SceneLabels.h"
#include "harness/props/SentenceFrame.h"
#include "harness/props/Shadow.h"

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace vesk {

// The case order is fixed (it is the hash's case number): do not sort it.
struct ComponentProps
    : std::variant<Alternatives, Contrast, Correction, Custom, Dialogue, ExamTask, Examples, Explain, Forms,
                   GlossChunks, Next, Pattern, Picture, Register, SceneLabels, SentenceFrame, Quiz, Shadow> {
    using variant::variant;
    static constexpr std::string_view unionName = "ComponentProps";
    bool operator==(const ComponentProps&) const = default;

    // "exam-task", "gloss-chunks", "scene", ...
    std::string_view widgetName() const;
};

// The kebab-case widget names in case order.
extern const std::array<std::string_view, std::variant_size_v<ComponentProps::variant>> widgetNames;

// Reads one kind's props from the JSON text of a tool input; throws DecodingError.
using WidgetDecoder = std::function<ComponentProps(std::string_view json)>;

// Widget name to decoder, built once on first use and read-only afterwards.
const std::unordered_map<std::string_view, WidgetDecoder>& widgetDecoders();

} // namespace vesk

template <> struct std::hash<vesk::ComponentProps> {
    std::size_t operator()(const vesk::ComponentProps& p) const { return vesk::hashValue(p); }
};
