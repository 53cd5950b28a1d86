#pragma once

// Everything the tutor is told besides the learner's material: actions, goals, tools and prompt templates,
// read once from the harness folder that ships with the program.

#include "harness/ChatSubject.h"
#include "service/Action.h"
#include "service/Coding.h"
#include "service/JSONValue.h"

#include <array>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

// One tool as the models see it. Whether a call shows a widget is decided by `widget`, not by `kind`.
struct ToolSpec {
    enum class Kind { widget, data, cards };

    std::string name;
    Kind kind = Kind::data;
    std::optional<std::string> widget;                      // the widget name, for widget tools
    std::optional<std::vector<ChatSubject::Kind>> subjects; // absent: every chat; empty: none
    std::string description;
    JSONValue inputSchema;

    static constexpr auto coding() {
        return record("ToolSpec", field("name", &ToolSpec::name), field("kind", &ToolSpec::kind),
                      field("widget", &ToolSpec::widget), field("subjects", &ToolSpec::subjects),
                      field("description", &ToolSpec::description),
                      field("input_schema", &ToolSpec::inputSchema));
    }
    bool operator==(const ToolSpec&) const = default;

    // The input with top-level lists and objects that arrived as JSON text unwrapped, where the schema's
    // property "type" asks for "array" or "object". Never fails: text that does not parse stays text.
    JSONValue repairToolInput(const JSONValue& input) const;

    // {"name", "description", "input_schema"}: the same for every kind of tool.
    JSONValue toolDefinition() const;
};

constexpr auto enumCases(ToolSpec::Kind) {
    using enum ToolSpec::Kind;
    return std::array<std::pair<ToolSpec::Kind, std::string_view>, 3>{
        {{widget, "widget"}, {data, "data"}, {cards, "cards"}}};
}

struct Harness {
    // A prompt file without its text block: "tutor.md has no text block under ## 1 ".
    class Malformed : public std::exception {
    public:
        Malformed(std::string_view fileName, std::string_view heading);
        const char* what() const noexcept override { return description.c_str(); }

        std::string description;
    };

    std::vector<Action> actions;
    GoalChoices goals;
    std::vector<ToolSpec> tools;
    std::string systemTemplate;         // the block under "## 1 " of prompts/tutor.md
    std::string previewSystemTemplate;  // the block under "## System" of prompts/preview.md
    std::string previewMessageTemplate; // the block under "## Message" of prompts/preview.md
    // SHA-256 over tutor.md, one zero byte and tools.json: a changed prompt or tool set gives new cache keys.
    std::string promptVersion;

    // The first ```text fenced block after the first line that begins with `heading` (not the file's first
    // line), without the fence lines. Throws Malformed.
    static std::string sectionText(std::string_view text, std::string_view heading,
                                   std::string_view fileName);

    // Lookups give the first match in file order, or nullptr.
    const ToolSpec* tool(std::string_view name) const;
    const Action* action(std::string_view id) const;
    const Action* firstAction(ChatSubject::Kind kind) const;
    // The tools offered in a chat of that kind, in file order.
    std::vector<ToolSpec> toolsForSubject(ChatSubject::Kind kind) const;

    // The shipped harness could not be found or read: "The bundled harness is missing: …" or "The bundled
    // harness does not load: " and the first error met. The application shows it; nothing can go on without.
    class Unavailable : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // The harness shipped with the program, loaded on first use (a failed load is tried again at the next
    // call). Throws Unavailable: there is no fallback.
    static const Harness& bundled();
    // Where bundled() looks: share/vesk/harness beside the executable's folder, as installed. An executable
    // that runs from inside the build tree (tests, benchmarks, the uninstalled program) uses the source
    // tree's harness instead when there is no installed one. nullopt when neither exists.
    static std::optional<std::filesystem::path> bundledFolder();
    // bundled()'s loading: the harness in `folder`, or Unavailable.
    static Harness loadBundled(const std::optional<std::filesystem::path>& folder);
};

// Reads actions.json, goals.json, tools.json, prompts/tutor.md and prompts/preview.md from `folder`, in
// that order; throws the first error met (std::system_error for a file, DecodingError for JSON, Malformed).
Harness loadHarness(const std::filesystem::path& folder);

} // namespace vesk
