#include "harness/Harness.h"

#include "platform/Crypto.h"
#include "platform/Files.h"

#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace vesk {

Harness::Malformed::Malformed(std::string_view fileName, std::string_view heading)
    : description(std::string(fileName) + " has no text block under " + std::string(heading)) {}

std::string Harness::sectionText(std::string_view text, std::string_view heading, std::string_view fileName) {
    constexpr std::string_view openFence = "```text\n";
    constexpr std::string_view closeFence = "\n```";
    std::string headingLine = "\n" + std::string(heading);
    auto at = text.find(headingLine);
    if (at == std::string_view::npos)
        throw Malformed(fileName, heading);
    auto open = text.find(openFence, at + headingLine.size());
    if (open == std::string_view::npos)
        throw Malformed(fileName, heading);
    auto start = open + openFence.size();
    auto close = text.find(closeFence, start);
    if (close == std::string_view::npos)
        throw Malformed(fileName, heading);
    return std::string(text.substr(start, close - start));
}

const ToolSpec* Harness::tool(std::string_view name) const {
    for (const auto& t : tools)
        if (t.name == name)
            return &t;
    return nullptr;
}

const Action* Harness::action(std::string_view id) const {
    for (const auto& a : actions)
        if (a.id == id)
            return &a;
    return nullptr;
}

const Action* Harness::firstAction(ChatSubject::Kind kind) const {
    for (const auto& a : actions)
        if (a.first && rawValue(*a.first) == rawValue(kind))
            return &a;
    return nullptr;
}

std::vector<ToolSpec> Harness::toolsForSubject(ChatSubject::Kind kind) const {
    std::vector<ToolSpec> out;
    for (const auto& t : tools) {
        if (!t.subjects) {
            out.push_back(t);
            continue;
        }
        for (auto k : *t.subjects) {
            if (k == kind) {
                out.push_back(t);
                break;
            }
        }
    }
    return out;
}

JSONValue ToolSpec::repairToolInput(const JSONValue& input) const {
    const JSONObject* object = input.objectValue();
    const JSONObject* schema = inputSchema.objectValue();
    if (!object || !schema || schema->empty())
        return input;
    const JSONValue* propertiesValue = schema->find("properties");
    const JSONObject* properties = propertiesValue ? propertiesValue->objectValue() : nullptr;
    if (!properties || properties->empty())
        return input;

    JSONValue repaired = input;
    for (auto& [key, value] : *repaired.objectValue()) {
        const JSONString* text = value.stringValue();
        if (!text)
            continue;
        const JSONValue* property = properties->find(key);
        const JSONObject* propertyObject = property ? property->objectValue() : nullptr;
        if (!propertyObject || propertyObject->empty())
            continue;
        const JSONValue* type = propertyObject->find("type");
        const JSONString* typeName = type ? type->stringValue() : nullptr;
        if (!typeName)
            continue;
        JSONValue parsed;
        try {
            parsed = JSONValue::parse(*text);
        } catch (const DecodingError&) {
            continue;
        }
        if ((parsed.isArray() && *typeName == "array") || (parsed.isObject() && *typeName == "object"))
            value = std::move(parsed);
    }
    return repaired;
}

JSONValue ToolSpec::toolDefinition() const {
    return JSONValue(JSONObject{
        {"name", JSONValue(name)}, {"description", JSONValue(description)}, {"input_schema", inputSchema}});
}

namespace {

std::string readText(const std::filesystem::path& file) {
    std::string bytes = readFile(file);
    if (!isValidUTF8(bytes))
        throw std::runtime_error(file.string() + " is not valid UTF-8");
    return bytes;
}

} // namespace

Harness loadHarness(const std::filesystem::path& folder) {
    Harness h;
    h.actions = decodeJSON<std::vector<Action>>(readFile(folder / "actions.json"));
    h.goals = decodeJSON<GoalChoices>(readFile(folder / "goals.json"));
    std::string toolsBytes = readFile(folder / "tools.json");
    h.tools = decodeJSON<std::vector<ToolSpec>>(toolsBytes);

    std::string tutor = readText(folder / "prompts" / "tutor.md");
    h.systemTemplate = Harness::sectionText(tutor, "## 1 ", "tutor.md");
    std::string preview = readText(folder / "prompts" / "preview.md");
    h.previewSystemTemplate = Harness::sectionText(preview, "## System", "preview.md");
    h.previewMessageTemplate = Harness::sectionText(preview, "## Message", "preview.md");

    std::string versioned = tutor;
    versioned.push_back('\0');
    versioned += toolsBytes;
    h.promptVersion = sha256Hex(versioned);
    return h;
}

namespace {

// True when `executable` lies inside the build tree this kit was compiled in.
bool runsFromBuildTree(const std::filesystem::path& executable) {
    const std::filesystem::path buildTree = std::filesystem::path(VESK_BUILD_TREE).lexically_normal();
    const auto relative = executable.lexically_normal().lexically_relative(buildTree);
    return !relative.empty() && *relative.begin() != "..";
}

} // namespace

std::optional<std::filesystem::path> Harness::bundledFolder() {
    std::error_code ec;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::nullopt;
    const auto installed = executable.parent_path() / ".." / "share" / "vesk" / "harness";
    if (std::filesystem::is_directory(installed, ec))
        return installed.lexically_normal();
    const std::filesystem::path source = VESK_SOURCE_HARNESS;
    if (runsFromBuildTree(executable) && std::filesystem::is_directory(source, ec))
        return source;
    return std::nullopt;
}

Harness Harness::loadBundled(const std::optional<std::filesystem::path>& folder) {
    if (!folder)
        throw Unavailable(
            "The bundled harness is missing: no share/vesk/harness beside the program's folder");
    try {
        return loadHarness(*folder);
    } catch (const std::exception& e) {
        throw Unavailable(std::string("The bundled harness does not load: ") + e.what());
    }
}

const Harness& Harness::bundled() {
    static const Harness harness = loadBundled(bundledFolder());
    return harness;
}

} // namespace vesk
