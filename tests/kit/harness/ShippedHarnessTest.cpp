// The harness that ships with the program: it loads, names what the engine calls, and every widget tool's
// schema and its sample input agree with the props record of its widget.

#include "harness/Harness.h"
#include "harness/Wire.h"

#include "platform/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace vesk;

namespace {

const fs::path shippedFolder = fs::path(VESK_SOURCE_DIR) / "resources" / "harness";

// The part of JSON Schema the tools use: type, properties, required, additionalProperties, items, enum,
// const, anyOf and oneOf. Gives the first problem found, or an empty text.
std::string schemaProblem(const JSONValue& schema, const JSONValue& value, const std::string& path) {
    auto at = [&](const std::string& what) { return (path.empty() ? "the top" : path) + ": " + what; };
    if (const JSONValue* type = schema.member("type")) {
        auto fits = [&](const std::string& t) {
            if (t == "object")
                return value.isObject();
            if (t == "array")
                return value.isArray();
            if (t == "string")
                return value.isString();
            if (t == "boolean")
                return value.isBool();
            if (t == "number")
                return value.isNumber();
            if (t == "integer")
                return value.isNumber() && std::trunc(*value.numberValue()) == *value.numberValue();
            if (t == "null")
                return value.isNull();
            return false;
        };
        bool ok = false;
        if (type->isString())
            ok = fits(*type->stringValue());
        else
            for (const auto& t : *type->arrayValue())
                ok = ok || fits(*t.stringValue());
        if (!ok)
            return at("is not of type " + type->write());
    }
    if (const JSONValue* options = schema.member("enum")) {
        const auto& list = *options->arrayValue();
        if (std::find(list.begin(), list.end(), value) == list.end())
            return at("is not one of " + options->write());
    }
    if (const JSONValue* constant = schema.member("const"); constant && !(*constant == value))
        return at("is not " + constant->write());
    for (const char* key : {"anyOf", "oneOf"}) {
        if (const JSONValue* branches = schema.member(key)) {
            int matches = 0;
            for (const auto& branch : *branches->arrayValue())
                matches += schemaProblem(branch, value, path).empty() ? 1 : 0;
            if (matches == 0 || (std::string(key) == "oneOf" && matches > 1))
                return at("matches " + std::to_string(matches) + " branches of " + key);
        }
    }
    if (const JSONObject* object = value.objectValue()) {
        const JSONValue* properties = schema.member("properties");
        if (const JSONValue* required = schema.member("required"))
            for (const auto& key : *required->arrayValue())
                if (!object->contains(*key.stringValue()))
                    return at("lacks " + *key.stringValue());
        const JSONValue* additional = schema.member("additionalProperties");
        for (const auto& [key, member] : *object) {
            std::string inner = path.empty() ? key : path + "." + key;
            if (const JSONValue* property = properties ? properties->member(key) : nullptr) {
                if (auto problem = schemaProblem(*property, member, inner); !problem.empty())
                    return problem;
            } else if (additional && additional->isObject()) {
                if (auto problem = schemaProblem(*additional, member, inner); !problem.empty())
                    return problem;
            } else if (additional && additional->boolValue() && !*additional->boolValue()) {
                return at("has the unknown key " + key);
            }
        }
    }
    if (const JSONValue::Array* array = value.arrayValue())
        if (const JSONValue* items = schema.member("items"))
            for (std::size_t i = 0; i < array->size(); ++i)
                if (auto problem = schemaProblem(*items, (*array)[i], path + "." + std::to_string(i));
                    !problem.empty())
                    return problem;
    return {};
}

// The branch of a union schema that the value takes.
const JSONValue& branchFor(const JSONValue& schema, const JSONValue& value) {
    for (const char* key : {"anyOf", "oneOf"})
        if (const JSONValue* branches = schema.member(key))
            for (const auto& branch : *branches->arrayValue())
                if (schemaProblem(branch, value, "").empty())
                    return branch;
    return schema;
}

bool decodes(const std::string& widget, const JSONValue& input) {
    try {
        Wire::decodeWidget(widget, input);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Every property schema of a schema, through items and union branches, with its key.
void collectProperties(const JSONValue& schema, std::map<const JSONValue*, std::string>& out) {
    if (const JSONValue* properties = schema.member("properties"))
        for (const auto& [key, property] : *properties->objectValue()) {
            out.emplace(&property, key);
            collectProperties(property, out);
        }
    if (const JSONValue* items = schema.member("items"))
        collectProperties(*items, out);
    for (const char* key : {"anyOf", "oneOf"})
        if (const JSONValue* branches = schema.member(key))
            for (const auto& branch : *branches->arrayValue())
                collectProperties(branch, out);
}

// Walks the sample along its schema. A property listed as required must be one the record cannot do
// without, and every other property one it can do without; the properties the sample holds are noted in
// `covered`.
void checkRequiredKeys(const std::string& widget, const JSONValue& whole, JSONValue& node,
                       const JSONValue& schema, const std::string& path,
                       std::set<const JSONValue*>& covered) {
    const JSONValue& branch = branchFor(schema, node);
    if (JSONObject* object = node.objectValue()) {
        const JSONValue* properties = branch.member("properties");
        if (!properties)
            return;
        std::set<std::string> required;
        if (const JSONValue* list = branch.member("required"))
            for (const auto& key : *list->arrayValue())
                required.insert(*key.stringValue());
        for (const auto& [key, property] : *properties->objectValue()) {
            std::string inner = path.empty() ? key : path + "." + key;
            if (!object->contains(key))
                continue;
            covered.insert(&property);
            if (key == "fold" && path.empty())
                continue;
            JSONValue saved = *object->find(key);
            object->erase(key);
            EXPECT_EQ(decodes(widget, whole), !required.contains(key))
                << widget << ": " << inner
                << (required.contains(key) ? " is required by the schema only"
                                           : " is required by the props only");
            object->set(key, saved);
            checkRequiredKeys(widget, whole, *object->find(key), property, inner, covered);
        }
    } else if (JSONValue::Array* array = node.arrayValue()) {
        if (const JSONValue* items = branch.member("items"))
            for (std::size_t i = 0; i < array->size(); ++i)
                checkRequiredKeys(widget, whole, (*array)[i], *items, path + "." + std::to_string(i),
                                  covered);
    }
}

class ShippedHarness : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        harness = new Harness(loadHarness(shippedFolder));
        toolsFile = new JSONValue(JSONValue::parse(readFile(shippedFolder / "tools.json")));
    }
    static void TearDownTestSuite() {
        delete harness;
        delete toolsFile;
    }
    static Harness* harness;
    static JSONValue* toolsFile;
};

Harness* ShippedHarness::harness = nullptr;
JSONValue* ShippedHarness::toolsFile = nullptr;

} // namespace

TEST_F(ShippedHarness, IsTheBundledHarness) {
    EXPECT_EQ(Harness::bundledFolder(), shippedFolder);
    EXPECT_EQ(Harness::bundled().promptVersion, harness->promptVersion);
}

TEST_F(ShippedHarness, NamesEveryToolTheEngineCallsAndOneWidgetToolPerKind) {
    for (const char* name : {"show_gloss_chunks", "describe_material", "read_material", "search_bag",
                             "find_images", "nominate_image", "suggest_cards"})
        EXPECT_TRUE(harness->tool(name)) << name;
    EXPECT_EQ(harness->tool("show_gloss_chunks")->widget, "gloss-chunks");
    EXPECT_EQ(harness->tool("suggest_cards")->kind, ToolSpec::Kind::cards);

    std::multiset<std::string> widgets;
    std::set<std::string> names;
    for (const auto& tool : harness->tools) {
        EXPECT_TRUE(names.insert(tool.name).second) << "two tools named " << tool.name;
        EXPECT_EQ(tool.kind == ToolSpec::Kind::widget, tool.widget.has_value()) << tool.name;
        EXPECT_FALSE(tool.description.empty()) << tool.name;
        ASSERT_TRUE(tool.inputSchema.member("type")) << tool.name;
        EXPECT_EQ(*tool.inputSchema.member("type"), JSONValue("object")) << tool.name;
        if (tool.widget)
            widgets.insert(*tool.widget);
        // A longer tool name must not end with a shorter one behind "_", or text-written calls would be
        // ambiguous.
        for (const auto& other : harness->tools)
            if (other.name != tool.name) {
                EXPECT_FALSE(tool.name.ends_with("_" + other.name)) << tool.name << " / " << other.name;
            }
    }
    for (auto name : widgetNames) {
        EXPECT_EQ(widgets.count(std::string(name)), 1u) << name;
    }

    // Material tools are not offered where there is no material.
    for (const auto& tool : harness->toolsForSubject(ChatSubject::Kind::card)) {
        EXPECT_NE(tool.name, "describe_material");
    }
}

TEST_F(ShippedHarness, EveryWidgetSampleFitsItsSchemaAndItsProps) {
    for (const auto& entry : *toolsFile->arrayValue()) {
        const ToolSpec* tool = harness->tool(*entry.member("name")->stringValue());
        if (!tool->widget)
            continue;
        SCOPED_TRACE(tool->name);
        const JSONValue* sample = entry.member("sample");
        ASSERT_TRUE(sample) << "no sample beside the schema";
        EXPECT_EQ(schemaProblem(tool->inputSchema, *sample, ""), "");

        ComponentProps props = Wire::decodeWidget(*tool->widget, *sample);
        // Everything the sample holds is read by the props: writing them back gives the sample without
        // "fold".
        JSONValue withoutFold = *sample;
        withoutFold.objectValue()->erase("fold");
        EXPECT_EQ(jsonString(toJSON(props)), jsonString(withoutFold));

        JSONValue whole = *sample;
        std::set<const JSONValue*> covered;
        checkRequiredKeys(*tool->widget, whole, whole, tool->inputSchema, "", covered);
        // The sample exercises every property the schema names, so the walk above reached all of them.
        std::map<const JSONValue*, std::string> properties;
        collectProperties(tool->inputSchema, properties);
        for (const auto& [property, key] : properties)
            if (key != "fold") {
                EXPECT_TRUE(covered.contains(property)) << "the sample never holds " << key;
            }
    }
}

TEST_F(ShippedHarness, ActionsAreWellFormed) {
    std::set<std::string> ids, keys;
    for (const auto& action : harness->actions) {
        SCOPED_TRACE(action.id);
        EXPECT_TRUE(ids.insert(action.id).second) << "duplicate id";
        if (action.key) {
            EXPECT_TRUE(keys.insert(*action.key).second) << "duplicate key " << *action.key;
            EXPECT_NE(*action.key, "a") << "\"a\" asks about the selection";
            EXPECT_TRUE(*action.key == "space" ||
                        (action.key->size() == 1 && std::islower(action.key->front())));
        }
        if (action.runs == Action::Runs::speech) {
            EXPECT_FALSE(action.prompt);
            continue;
        }
        ASSERT_TRUE(action.prompt);
        // Only the three placeholders the engine fills.
        for (std::size_t open = action.prompt->find('{'); open != std::string::npos;
             open = action.prompt->find('{', open + 1)) {
            auto close = action.prompt->find('}', open);
            ASSERT_NE(close, std::string::npos);
            auto name = action.prompt->substr(open + 1, close - open - 1);
            EXPECT_TRUE(name == "selection" || name == "sentence" || name == "material") << name;
        }
        if (action.expect)
            for (const auto& widget : *action.expect) {
                EXPECT_NE(std::find(widgetNames.begin(), widgetNames.end(), widget), widgetNames.end())
                    << widget;
            }
        if (action.cache) {
            EXPECT_NE(action.prompt->find("{selection}"), std::string::npos)
                << "cached replies are keyed by a selection";
        }
    }
    for (const char* id : {"save", "check"}) {
        EXPECT_TRUE(harness->action(id)) << id;
    }
    EXPECT_TRUE(harness->firstAction(ChatSubject::Kind::material));
    EXPECT_TRUE(harness->firstAction(ChatSubject::Kind::card));
    EXPECT_FALSE(harness->goals.levels.empty());
}

TEST_F(ShippedHarness, TemplatesCarryThePlaceholdersTheEngineFills) {
    EXPECT_NE(harness->systemTemplate.find("{{support_language}}"), std::string::npos);
    EXPECT_NE(harness->previewSystemTemplate.find("{{support_language}}"), std::string::npos);
    for (const char* placeholder : {"{{selection}}", "{{sentence}}", "{{languages}}"}) {
        EXPECT_NE(harness->previewMessageTemplate.find(placeholder), std::string::npos) << placeholder;
    }
    // The tutor prompt names the tools it relies on.
    for (const char* name :
         {"suggest_cards", "search_bag", "nominate_image", "describe_material", "read_material"})
        EXPECT_NE(harness->systemTemplate.find(name), std::string::npos) << name;
}

// The model can only name an action that exists: every action id a tool schema offers or the tutor prompt
// names is in actions.json, and both offer every action a next step can run (all but the first actions).
TEST_F(ShippedHarness, NamedActionIdsExist) {
    std::set<std::string> ids;
    std::set<std::string> steps;
    for (const auto& action : harness->actions) {
        ids.insert(action.id);
        if (!action.first)
            steps.insert(action.id);
    }

    std::set<std::string> offered;
    for (const auto& tool : harness->tools) {
        std::map<const JSONValue*, std::string> properties;
        collectProperties(tool.inputSchema, properties);
        for (const auto& [property, key] : properties) {
            if (key != "action")
                continue;
            const JSONValue* options = property->member("enum");
            ASSERT_TRUE(options) << tool.name << ": an action without an enum lets the model invent ids";
            for (const auto& id : *options->arrayValue()) {
                EXPECT_TRUE(ids.contains(*id.stringValue())) << tool.name << " offers " << id.write();
                offered.insert(*id.stringValue());
            }
        }
    }
    EXPECT_EQ(offered, steps);

    // The prompt lists them on its show_next line, each in quotes.
    std::istringstream prompt(harness->systemTemplate);
    std::set<std::string> named;
    for (std::string line; std::getline(prompt, line);) {
        if (!line.starts_with("- show_next:"))
            continue;
        for (std::size_t open = line.find('"'); open != std::string::npos; open = line.find('"', open + 1)) {
            const std::size_t close = line.find('"', open + 1);
            ASSERT_NE(close, std::string::npos) << line;
            const std::string id = line.substr(open + 1, close - open - 1);
            EXPECT_TRUE(ids.contains(id)) << "the prompt names the action " << id;
            named.insert(id);
            open = close;
        }
    }
    EXPECT_EQ(named, steps);
}

// An exam stands for one level wherever it is offered.
TEST_F(ShippedHarness, EachExamHasOneLevel) {
    std::map<std::string, std::string> levels;
    for (const auto& [language, exams] : harness->goals.exams)
        for (const auto& exam : exams) {
            EXPECT_NE(std::find(harness->goals.levels.begin(), harness->goals.levels.end(), exam.level),
                      harness->goals.levels.end())
                << exam.name;
            const auto known = levels.emplace(exam.name, exam.level).first;
            EXPECT_EQ(known->second, exam.level) << exam.name << " under " << language;
        }
}
