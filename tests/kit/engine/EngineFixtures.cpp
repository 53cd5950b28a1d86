#include "EngineFixtures.h"

#include "platform/UTF16.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace vesk::test {

Passage makePassage(std::string id, const std::vector<std::string>& sentencesAndGaps) {
    Passage passage;
    passage.id = std::move(id);
    for (std::size_t i = 0; i < sentencesAndGaps.size(); ++i) {
        const auto start = static_cast<std::int64_t>(utf16::length(passage.text));
        passage.text += sentencesAndGaps[i];
        if (i % 2 == 0)
            passage.sentences.push_back({start, static_cast<std::int64_t>(utf16::length(passage.text))});
    }
    return passage;
}

Material makeMaterial(std::vector<Passage> passages, std::vector<std::string> languages) {
    Material material;
    material.id = "m1";
    material.chat = "chat-m1";
    material.title = "Der Fuchs";
    material.languages = std::move(languages);
    material.passages = std::move(passages);
    return material;
}

PassageAnchor spanOf(const Passage& passage, std::string_view needle, std::size_t occurrence) {
    std::size_t at = passage.text.find(needle);
    for (std::size_t i = 0; i < occurrence && at != std::string::npos; ++i)
        at = passage.text.find(needle, at + 1);
    EXPECT_NE(at, std::string::npos) << needle;
    const auto start = static_cast<std::int64_t>(utf16::utf16Offset(passage.text, at));
    return {passage.id, start, start + static_cast<std::int64_t>(utf16::length(needle))};
}

namespace {

ToolSpec tool(std::string name, ToolSpec::Kind kind, std::optional<std::string> widget) {
    ToolSpec spec;
    spec.name = std::move(name);
    spec.kind = kind;
    spec.widget = std::move(widget);
    spec.description = "test tool";
    spec.inputSchema = JSONValue::parse(R"({"type":"object"})");
    return spec;
}

Harness makeHarness() {
    Harness harness;
    Action explain;
    explain.id = "explain";
    explain.label = "Explain";
    explain.prompt = "Explain \u00AB{selection}\u00BB in: {sentence} ({material}, {unknown})";
    explain.expect = std::vector<std::string>{"gloss-chunks", "scene"};
    explain.cache = Action::Cache::bySentence;
    Action check;
    check.id = "check";
    check.label = "Check";
    Action answer;
    answer.id = "answer";
    answer.label = "Answer";
    harness.actions = {explain, check, answer};
    harness.tools = {tool("show_gloss_chunks", ToolSpec::Kind::widget, "gloss-chunks"),
                     tool("show_quiz", ToolSpec::Kind::widget, "quiz"),
                     tool("show_examples", ToolSpec::Kind::widget, "examples"),
                     tool("suggest_cards", ToolSpec::Kind::cards, std::nullopt),
                     tool("read_material", ToolSpec::Kind::data, std::nullopt)};
    harness.systemTemplate = "You teach in {{support_language}}. Answer in {{support_language}}.";
    harness.previewSystemTemplate = "Gloss for a speaker of {{support_language}}.";
    harness.previewMessageTemplate =
        "Selection: {{selection}}\nSentence: {{sentence}}\nLanguages: {{languages}}";
    harness.promptVersion = "0123abcd";
    return harness;
}

} // namespace

const Harness& testHarness() {
    static const Harness harness = makeHarness();
    return harness;
}

Profile testProfile() {
    Profile profile;
    profile.support = "en";
    profile.voice = "default";
    profile.languages = {
        {"de", "B1", std::nullopt}, {"fr", std::nullopt, "DELF B2"}, {"es", std::nullopt, std::nullopt}};
    return profile;
}

Message learnerMessage(std::string id, std::vector<Anchor> anchors, std::optional<std::string> text) {
    Message message;
    message.id = std::move(id);
    message.role = Message::Role::learner;
    if (!anchors.empty())
        message.anchors = std::move(anchors);
    message.text = std::move(text);
    message.at = "2026-01-01T00:00:00Z";
    return message;
}

Message tutorMessage(std::string id, std::vector<ReplyPart> parts) {
    Message message;
    message.id = std::move(id);
    message.role = Message::Role::tutor;
    message.content = TurnContent{"ask", std::move(parts)};
    message.at = "2026-01-01T00:00:01Z";
    return message;
}

ToolPart toolPart(std::string name, std::string inputJSON, bool failed) {
    ToolPart part;
    part.id = "t_1";
    part.name = std::move(name);
    part.input = JSONValue::parse(inputJSON);
    part.result = JSONValue("shown");
    if (failed)
        part.error = true;
    return part;
}

GoldenFile::GoldenFile(std::string name)
    : path_(std::string(VESK_TEST_DATA) + "/engine/" + name),
      update_(std::getenv("VESK_UPDATE_GOLDEN") != nullptr) {
    if (update_)
        return;
    std::ifstream in(path_, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing golden file " << path_;
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    std::size_t at = text.rfind("### ", 0) == 0 ? 0 : text.find("\n### ");
    while (at != std::string::npos && at < text.size()) {
        const std::size_t header = text[at] == '\n' ? at + 1 : at;
        const std::size_t lineEnd = text.find('\n', header);
        const std::string caseName = text.substr(header + 4, lineEnd - header - 4);
        const std::size_t next = text.find("\n### ", lineEnd);
        std::string body =
            text.substr(lineEnd + 1, (next == std::string::npos ? text.size() : next) - lineEnd - 1);
        if (next == std::string::npos && !body.empty() && body.back() == '\n')
            body.pop_back();
        expected_[caseName] = body;
        at = next;
    }
}

GoldenFile::~GoldenFile() {
    if (!update_)
        return;
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    for (const auto& [name, text] : written_)
        out << "### " << name << "\n" << text << "\n";
}

void GoldenFile::expect(const std::string& caseName, const std::string& actual) {
    if (update_) {
        written_.emplace_back(caseName, actual);
        return;
    }
    auto found = expected_.find(caseName);
    if (found == expected_.end()) {
        ADD_FAILURE() << "no case \"" << caseName << "\" in " << path_;
        return;
    }
    EXPECT_EQ(actual, found->second) << "case \"" << caseName << "\" of " << path_;
}

} // namespace vesk::test
