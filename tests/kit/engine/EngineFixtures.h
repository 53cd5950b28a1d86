#pragma once

// Builders for the engine's tests: passages whose sentence offsets are counted in UTF-16 code units, spans
// found by their text, a small harness, and golden files of expected markup.

#include "harness/Harness.h"
#include "service/Account.h"
#include "service/Anchor.h"
#include "service/Material.h"
#include "service/Message.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::test {

// A passage from alternating sentences and gaps: {"One.", " ", "Two.", "\n", "Three."}.
Passage makePassage(std::string id, const std::vector<std::string>& sentencesAndGaps);

// A material of the passages, with the given languages and nothing touched.
Material makeMaterial(std::vector<Passage> passages, std::vector<std::string> languages = {"de"});

// The anchor on the `occurrence`-th appearance of `needle` in the passage text.
PassageAnchor spanOf(const Passage& passage, std::string_view needle, std::size_t occurrence = 0);

// show_gloss_chunks (gloss-chunks), show_quiz (quiz), show_examples (examples), suggest_cards (cards),
// read_material (data); actions "explain" (prompt, expects gloss-chunks and a widget no tool serves, cached
// by sentence), "check" (no prompt), "answer".
const Harness& testHarness();

Profile testProfile();

Message learnerMessage(std::string id, std::vector<Anchor> anchors, std::optional<std::string> text);
Message tutorMessage(std::string id, std::vector<ReplyPart> parts);
ToolPart toolPart(std::string name, std::string inputJSON, bool failed = false);

// A file of named cases under tests/data/engine: "### name" lines, each followed by the expected text and
// one line feed. With VESK_UPDATE_GOLDEN=1 in the environment the file is rewritten from the actual texts
// (review the diff before keeping it).
class GoldenFile {
public:
    explicit GoldenFile(std::string name);
    ~GoldenFile();
    void expect(const std::string& caseName, const std::string& actual);

private:
    std::string path_;
    bool update_;
    std::map<std::string, std::string> expected_;
    std::vector<std::pair<std::string, std::string>> written_;
};

} // namespace vesk::test
