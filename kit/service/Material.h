#pragma once

// The texts of the learner's library: library rows, whole materials with passages, questions and progress,
// and the bodies that change or create a material.

#include "service/Coding.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

// How a text came into the library.
enum class MaterialKind { text, web, chat, file };

constexpr auto enumCases(MaterialKind) {
    using enum MaterialKind;
    return std::array<std::pair<MaterialKind, std::string_view>, 4>{
        {{text, "text"}, {web, "web"}, {chat, "chat"}, {file, "file"}}};
}

// One row of the library.
struct MaterialSummary {
    std::string id;
    std::string title;
    MaterialKind kind = MaterialKind::text;
    std::vector<std::string> path;
    bool starter = false;
    std::optional<std::string> source;
    std::optional<std::string> app;
    std::vector<std::string> languages;
    std::optional<std::string> level;
    std::optional<std::string> image;
    std::int64_t cards = 0;
    std::int64_t known = 0;
    std::int64_t touched = 0;
    std::int64_t sentences = 0;
    double progress = 0;
    std::optional<std::string> seenAt;

    static constexpr auto coding() {
        using S = MaterialSummary;
        return record("MaterialSummary", field("id", &S::id), field("title", &S::title),
                      field("kind", &S::kind), field("path", &S::path), field("starter", &S::starter),
                      field("source", &S::source), field("app", &S::app), field("languages", &S::languages),
                      field("level", &S::level), field("image", &S::image), field("cards", &S::cards),
                      field("known", &S::known), field("touched", &S::touched),
                      field("sentences", &S::sentences), field("progress", &S::progress),
                      field("seen_at", &S::seenAt));
    }
    bool operator==(const MaterialSummary&) const = default;
};

// The reply of the library list.
struct Library {
    std::vector<MaterialSummary> materials;

    static constexpr auto coding() { return record("Library", field("materials", &Library::materials)); }
    bool operator==(const Library&) const = default;
};

// One passage; each sentence is a [start, end) pair of UTF-16 offsets into `text`, kept as sent.
struct Passage {
    std::string id;
    std::int64_t seq = 0;
    std::optional<std::string> ref;
    std::string text;
    std::vector<std::vector<std::int64_t>> sentences;

    static constexpr auto coding() {
        return record("Passage", field("id", &Passage::id), field("seq", &Passage::seq),
                      field("ref", &Passage::ref), field("text", &Passage::text),
                      field("sentences", &Passage::sentences));
    }
    bool operator==(const Passage&) const = default;
};

// The learner's answer to a question or quiz and its verdict. `correct` is absent while unjudged and is
// always written, as null then.
struct AnswerResult {
    std::string given;
    std::optional<bool> correct;
    std::optional<std::int64_t> answer;

    static constexpr auto coding() {
        return record("AnswerResult", field("given", &AnswerResult::given),
                      nullable("correct", &AnswerResult::correct), field("answer", &AnswerResult::answer));
    }
    bool operator==(const AnswerResult&) const = default;
};

// An exam question of a material.
struct Question {
    std::string id;
    std::int64_t n = 0;
    std::string ask;
    std::vector<std::string> options;
    std::optional<AnswerResult> answered;

    static constexpr auto coding() {
        return record("Question", field("id", &Question::id), field("n", &Question::n),
                      field("ask", &Question::ask), field("options", &Question::options),
                      field("answered", &Question::answered));
    }
    bool operator==(const Question&) const = default;
};

// A sentence the learner has worked with: the passage's id and the sentence's index in it, from 0.
struct TouchedSentence {
    std::string passage;
    std::int64_t sentence = 0;

    static constexpr auto coding() {
        return record("TouchedSentence", field("passage", &TouchedSentence::passage),
                      field("sentence", &TouchedSentence::sentence));
    }
    bool operator==(const TouchedSentence&) const = default;
};

// The learner's progress in one material.
struct Digest {
    std::int64_t cards = 0;
    std::int64_t known = 0;
    double progress = 0;
    std::vector<TouchedSentence> touched;

    static constexpr auto coding() {
        return record("Digest", field("cards", &Digest::cards), field("known", &Digest::known),
                      field("progress", &Digest::progress), field("touched", &Digest::touched));
    }
    bool operator==(const Digest&) const = default;
};

struct Material {
    std::string id;
    std::string chat;
    std::string title;
    MaterialKind kind = MaterialKind::text;
    std::vector<std::string> path;
    std::optional<std::string> source;
    std::optional<std::string> app;
    std::vector<std::string> languages;
    std::optional<std::string> level;
    std::optional<std::string> image;
    std::vector<Passage> passages;
    std::vector<Question> questions;
    Digest digest;

    static constexpr auto coding() {
        using M = Material;
        return record("Material", field("id", &M::id), field("chat", &M::chat), field("title", &M::title),
                      field("kind", &M::kind), field("path", &M::path), field("source", &M::source),
                      field("app", &M::app), field("languages", &M::languages), field("level", &M::level),
                      field("image", &M::image), field("passages", &M::passages),
                      field("questions", &M::questions), field("digest", &M::digest));
    }
    bool operator==(const Material&) const = default;
};

// A change to a material: only the fields that are set travel.
struct MaterialPatch {
    std::optional<std::string> title;
    std::optional<std::vector<std::string>> languages;
    std::optional<std::string> level;
    std::optional<std::string> image;
    std::optional<std::vector<std::string>> path;

    static constexpr auto coding() {
        using P = MaterialPatch;
        return record("MaterialPatch", field("title", &P::title), field("languages", &P::languages),
                      field("level", &P::level), field("image", &P::image), field("path", &P::path));
    }
    bool operator==(const MaterialPatch&) const = default;
};

// The body that creates a material, its text page by page.
struct MaterialNew {
    enum class Kind { text, web, file };
    enum class Via { paste, file, url, ocr };

    std::optional<std::string> title;
    Kind kind = Kind::text;
    std::optional<std::string> source;
    Via via = Via::paste;
    std::vector<std::string> pages;

    static constexpr auto coding() {
        using N = MaterialNew;
        return record("MaterialNew", field("title", &N::title), field("kind", &N::kind),
                      field("source", &N::source), field("via", &N::via), field("pages", &N::pages));
    }
    bool operator==(const MaterialNew&) const = default;
};

constexpr auto enumCases(MaterialNew::Kind) {
    using enum MaterialNew::Kind;
    return std::array<std::pair<MaterialNew::Kind, std::string_view>, 3>{
        {{text, "text"}, {web, "web"}, {file, "file"}}};
}

constexpr auto enumCases(MaterialNew::Via) {
    using enum MaterialNew::Via;
    return std::array<std::pair<MaterialNew::Via, std::string_view>, 4>{
        {{paste, "paste"}, {file, "file"}, {url, "url"}, {ocr, "ocr"}}};
}

} // namespace vesk
