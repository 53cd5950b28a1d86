#include "harness/Harness.h"

#include "platform/Crypto.h"
#include "platform/Files.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>

namespace fs = std::filesystem;
using namespace vesk;

namespace {

const fs::path minimalHarness = fs::path(VESK_TEST_DATA) / "harness" / "minimal";

// A writable copy of the minimal harness, removed afterwards.
class HarnessFolder : public ::testing::Test {
protected:
    void SetUp() override { fs::copy(minimalHarness, folder, fs::copy_options::recursive); }

    void write(const fs::path& relative, std::string_view bytes) {
        std::ofstream out(folder / relative, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::string read(const fs::path& relative) { return readFile(folder / relative); }

    test::TempDir temp;
    fs::path folder = temp.path();
};

std::string malformedText(const std::function<void()>& body) {
    try {
        body();
    } catch (const Harness::Malformed& e) {
        return e.what();
    }
    return "no error";
}

} // namespace

TEST(SectionText, CutsTheFirstFencedBlockUnderTheHeading) {
    struct Case {
        std::string text;
        std::string heading;
        std::string expected; // the block, or the Malformed text
    };
    const Case cases[] = {
        {"# T\n## 1 Tutor\nprose first\n```text\nHello\n\nWorld\n```\n", "## 1 ", "Hello\n\nWorld"},
        {"x\n## 1 \n```text\nfirst\n```\n```text\nsecond\n```\n", "## 1 ", "first"},
        {"x\n## 1 A\n```text\n\n```\n", "## 1 ", ""},
        // The heading must begin a line that is not the first one.
        {"## 1 Tutor\n```text\nHello\n```\n", "## 1 ", "tutor.md has no text block under ## 1 "},
        // "## 10" does not begin with the five characters "## 1 ".
        {"x\n## 10\n```text\nHello\n```\n", "## 1 ", "tutor.md has no text block under ## 1 "},
        {"x\n## 1 A\n```text\nno closing fence\n", "## 1 ", "tutor.md has no text block under ## 1 "},
        {"x\n## 1 A\n```\nnot a text fence\n```\n", "## 1 ", "tutor.md has no text block under ## 1 "},
        // Case-sensitive search.
        {"x\n## system\n```text\nA\n```\n", "## System", "tutor.md has no text block under ## System"},
    };
    for (const auto& c : cases) {
        std::string got;
        try {
            got = Harness::sectionText(c.text, c.heading, "tutor.md");
        } catch (const Harness::Malformed& e) {
            got = e.what();
            EXPECT_EQ(e.description, got);
        }
        EXPECT_EQ(got, c.expected) << c.text;
    }
}

TEST_F(HarnessFolder, LoadsEveryFileOfTheFolder) {
    Harness h = loadHarness(folder);
    ASSERT_EQ(h.actions.size(), 4u);
    EXPECT_EQ(h.actions[0].id, "explain");
    EXPECT_EQ(h.actions[0].cache, Action::Cache::bySentence);
    EXPECT_EQ(h.actions[1].runs, Action::Runs::speech);
    EXPECT_EQ(h.goals.levels, (std::vector<std::string>{"A1", "A2", "B1"}));
    EXPECT_EQ(h.goals.exams.at("de").at(0).name, "Goethe-Zertifikat B1");
    ASSERT_EQ(h.tools.size(), 5u);
    EXPECT_EQ(h.tools[0].widget, "quiz");
    EXPECT_EQ(h.tools[1].kind, ToolSpec::Kind::data);
    EXPECT_FALSE(h.tools[1].widget);
    EXPECT_EQ(h.systemTemplate, "You are a tutor. Explain in {{support_language}}.\n\nBe brief.");
    EXPECT_EQ(h.previewSystemTemplate, "Gloss the selection in {{support_language}}.");
    EXPECT_EQ(h.previewMessageTemplate,
              "Selection: {{selection}}\nSentence: {{sentence}}\nLanguages: {{languages}}");

    std::string versioned = read("prompts/tutor.md");
    versioned.push_back('\0');
    versioned += read("tools.json");
    EXPECT_EQ(h.promptVersion, sha256Hex(versioned));
    EXPECT_EQ(h.promptVersion.size(), 64u);
    EXPECT_EQ(h.promptVersion.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(HarnessFolder, PromptFilesWithoutTheirBlockFailWithTheirName) {
    write("prompts/preview.md", "# Preview\n\n## Message\n\n```text\nHi {{selection}}\n```\n");
    EXPECT_EQ(malformedText([&] { loadHarness(folder); }), "preview.md has no text block under ## System");

    fs::copy_file(minimalHarness / "prompts" / "preview.md", folder / "prompts" / "preview.md",
                  fs::copy_options::overwrite_existing);
    write("prompts/tutor.md", "## 1 System\n\n```text\nonly on the first line\n```\n");
    EXPECT_EQ(malformedText([&] { loadHarness(folder); }), "tutor.md has no text block under ## 1 ");
}

TEST_F(HarnessFolder, PromptVersionFollowsOnlyTheTutorPromptAndTheTools) {
    const std::string before = loadHarness(folder).promptVersion;
    struct Edit {
        fs::path file;
        std::function<std::string(std::string)> change;
        bool changesVersion;
    };
    const Edit edits[] = {
        {"tools.json", [](std::string s) { return s + " "; }, true},
        {"prompts/tutor.md", [](std::string s) { return "#" + s; }, true}, // outside the block
        {"prompts/preview.md", [](std::string s) { return s + "\nmore\n"; }, false},
        {"actions.json", [](std::string s) { return s + "\n"; }, false},
        {"goals.json", [](std::string s) { return " " + s; }, false},
    };
    for (const auto& edit : edits) {
        const std::string original = read(edit.file);
        write(edit.file, edit.change(original));
        EXPECT_EQ(loadHarness(folder).promptVersion != before, edit.changesVersion) << edit.file;
        write(edit.file, original);
    }
    EXPECT_EQ(loadHarness(folder).promptVersion, before);
}

TEST_F(HarnessFolder, BadFilesFailTheLoad) {
    struct Bad {
        fs::path file;
        std::string bytes;
        std::string error; // what() of the error, or empty to accept any
    };
    const Bad cases[] = {
        {"actions.json", R"([{"id": "x", "label": "X", "runs": "Tutor"}])",
         "unknown value \"Tutor\" at 0.runs"},
        {"actions.json", R"([{"id": "x", "label": "X"}])", "missing \"runs\" at 0"},
        {"actions.json", R"([{"id": "x", "label": "X", "runs": "tutor", "cache": "bySentence"}])",
         "unknown value \"bySentence\" at 0.cache"},
        {"goals.json", R"({"exams": {}})", "missing \"levels\" at the top"},
        {"tools.json",
         R"([{"name": "t", "kind": "widget", "subjects": ["cards"], "description": "", "input_schema": {}}])",
         "unknown value \"cards\" at 0.subjects.0"},
        {"tools.json", R"([{"name": "t", "kind": "view", "description": "", "input_schema": {}}])",
         "unknown value \"view\" at 0.kind"},
        {"tools.json", R"([{"name": "t", "kind": "data", "description": ""}])",
         "missing \"input_schema\" at 0"},
        {"prompts/tutor.md", "x\n## 1 A\n```text\n\xff\n```\n", ""},
    };
    for (const auto& c : cases) {
        const std::string original = read(c.file);
        write(c.file, c.bytes);
        try {
            loadHarness(folder);
            ADD_FAILURE() << c.file << " loaded";
        } catch (const std::exception& e) {
            if (!c.error.empty()) {
                EXPECT_EQ(std::string(e.what()), c.error) << c.file;
            }
        }
        write(c.file, original);
    }

    fs::remove(folder / "goals.json");
    EXPECT_THROW(loadHarness(folder), std::system_error);
}

TEST_F(HarnessFolder, LookupsGiveTheFirstMatchInFileOrder) {
    Harness h = loadHarness(folder);

    ASSERT_TRUE(h.tool("show_quiz"));
    EXPECT_EQ(h.tool("show_quiz")->widget, "quiz");
    EXPECT_EQ(h.tool("Show_quiz"), nullptr);
    EXPECT_EQ(h.action("read")->label, "Read aloud");
    EXPECT_EQ(h.action("nothing"), nullptr);

    EXPECT_EQ(h.firstAction(ChatSubject::Kind::card)->id, "open-card");
    EXPECT_EQ(h.firstAction(ChatSubject::Kind::material), nullptr);
    h.actions.resize(2);
    EXPECT_EQ(h.firstAction(ChatSubject::Kind::card), nullptr);

    auto names = [](const std::vector<ToolSpec>& tools) {
        std::vector<std::string> out;
        for (const auto& t : tools)
            out.push_back(t.name);
        return out;
    };
    // No subjects: every chat; ["card"]: card chats only; []: no chat at all.
    EXPECT_EQ(names(h.toolsForSubject(ChatSubject::Kind::material)),
              (std::vector<std::string>{"show_quiz", "read_material", "show_quiz"}));
    EXPECT_EQ(names(h.toolsForSubject(ChatSubject::Kind::card)),
              (std::vector<std::string>{"show_quiz", "card_only", "show_quiz"}));
}

TEST(ToolSpec, RepairUnwrapsListsAndObjectsSentAsText) {
    ToolSpec tool;
    tool.name = "t";
    tool.inputSchema = JSONValue::parse(R"({"type": "object", "properties": {
        "items": {"type": "array"}, "table": {"type": "object"}, "count": {"type": "integer"},
        "either": {"type": ["array", "string"]}, "bare": {}}})");
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {R"({"items": "[1, 2]"})", R"({"items": [1, 2]})"},
        {R"({"items": " [\"a\"] ", "table": "{\"k\": 1}"})", R"({"items": ["a"], "table": {"k": 1}})"},
        {R"({"table": "[1, 2]"})", R"({"table": "[1, 2]"})"},         // a list where an object is asked for
        {R"({"items": "{\"k\": 1}"})", R"({"items": "{\"k\": 1}"})"}, // an object where a list is asked for
        {R"({"items": "[1, 2"})", R"({"items": "[1, 2"})"},           // not JSON text
        {R"({"count": "12"})", R"({"count": "12"})"},                 // no other type is converted
        {R"({"either": "[1]"})", R"({"either": "[1]"})"},             // a list of types is not used
        {R"({"bare": "[1]", "unknown": "[1]"})", R"({"bare": "[1]", "unknown": "[1]"})"},
        {R"({"items": {"nested": "[1]"}})", R"({"items": {"nested": "[1]"}})"},
        {R"("[1, 2]")", R"("[1, 2]")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tool.repairToolInput(JSONValue::parse(c.input)), JSONValue::parse(c.expected)) << c.input;

    for (const char* schema :
         {R"({})", R"({"type": "object"})", R"({"properties": []})", R"({"properties": {}})", "[]"}) {
        tool.inputSchema = JSONValue::parse(schema);
        auto input = JSONValue::parse(R"({"items": "[1, 2]"})");
        EXPECT_EQ(tool.repairToolInput(input), input) << schema;
    }
}

TEST(ToolSpec, DefinitionCarriesNameDescriptionAndSchemaOnly) {
    ToolSpec tool{
        "show_quiz", ToolSpec::Kind::widget,
        "quiz",      std::vector{ChatSubject::Kind::card},
        "A quiz.",   JSONValue::parse(R"({"type": "object", "properties": {"a/b": {"type": "string"}}})")};
    EXPECT_EQ(
        jsonString(tool.toolDefinition()),
        R"({"description":"A quiz.","input_schema":{"properties":{"a/b":{"type":"string"}},"type":"object"},"name":"show_quiz"})");
}

TEST_F(HarnessFolder, AHarnessThatDoesNotLoadIsAnErrorWithItsReason) {
    auto reason = [](const std::optional<std::filesystem::path>& folder) {
        try {
            Harness::loadBundled(folder);
        } catch (const Harness::Unavailable& error) {
            return std::string(error.what());
        }
        return std::string("loaded");
    };
    EXPECT_EQ(Harness::loadBundled(folder).promptVersion, loadHarness(folder).promptVersion);
    EXPECT_EQ(reason(std::nullopt),
              "The bundled harness is missing: no share/vesk/harness beside the program's folder");
    write("prompts/tutor.md", "no heading\n");
    EXPECT_EQ(reason(folder), "The bundled harness does not load: tutor.md has no text block under ## 1 ");
}
