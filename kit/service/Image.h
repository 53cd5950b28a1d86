#pragma once

// Pictures drawn by the service and their nominations, speech with word timings, and the learner's settings.

#include "service/Coding.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vesk {

// A picture at the service; `url`, `width` and `height` come once it is drawn.
struct Image {
    enum class Status { drawing, ready, failed };

    std::string id;
    std::string title;
    std::string concept_; // "concept" is a keyword
    std::string lang;
    std::optional<std::string> text;
    std::vector<std::string> topics;
    Status status = Status::drawing;
    std::optional<std::string> url;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;

    static constexpr auto coding() {
        using I = Image;
        return record("Image", field("id", &I::id), field("title", &I::title), field("concept", &I::concept_),
                      field("lang", &I::lang), field("text", &I::text), field("topics", &I::topics),
                      field("status", &I::status), field("url", &I::url), field("width", &I::width),
                      field("height", &I::height));
    }
    bool operator==(const Image&) const = default;
};

constexpr auto enumCases(Image::Status) {
    using enum Image::Status;
    return std::array<std::pair<Image::Status, std::string_view>, 3>{
        {{drawing, "drawing"}, {ready, "ready"}, {failed, "failed"}}};
}

// The answer of a picture search.
struct ImageMatches {
    std::vector<Image> images;
    std::optional<std::string> unjudged;

    static constexpr auto coding() {
        return record("ImageMatches", field("images", &ImageMatches::images),
                      field("unjudged", &ImageMatches::unjudged));
    }
    bool operator==(const ImageMatches&) const = default;
};

// A request to draw a picture: the tutor's tool input and the body sent to the service alike.
struct ImageNomination {
    std::string title;
    std::string concept_; // "concept" is a keyword
    std::string lang;
    std::optional<std::string> text;
    std::string prompt;

    static constexpr auto coding() {
        using N = ImageNomination;
        return record("ImageNomination", field("title", &N::title), field("concept", &N::concept_),
                      field("lang", &N::lang), field("text", &N::text), field("prompt", &N::prompt));
    }
    bool operator==(const ImageNomination&) const = default;
};

// A rule a nomination broke, and what to change to meet it.
struct RuleMiss {
    std::string id;
    std::string fix;

    static constexpr auto coding() {
        return record("RuleMiss", field("id", &RuleMiss::id), field("fix", &RuleMiss::fix));
    }
    bool operator==(const RuleMiss&) const = default;
};

// The picture that will be drawn.
struct NominationAccepted {
    Image image;

    static constexpr auto coding() {
        return record("NominationAccepted", tag("is", "accepted"),
                      field("image", &NominationAccepted::image));
    }
    bool operator==(const NominationAccepted&) const = default;
};

// A picture that already shows the concept.
struct NominationExisting {
    Image image;

    static constexpr auto coding() {
        return record("NominationExisting", tag("is", "existing"),
                      field("image", &NominationExisting::image));
    }
    bool operator==(const NominationExisting&) const = default;
};

// The rules the nomination broke.
struct NominationUnmet {
    std::vector<RuleMiss> unmet;

    static constexpr auto coding() {
        return record("NominationUnmet", tag("is", "unmet"), field("unmet", &NominationUnmet::unmet));
    }
    bool operator==(const NominationUnmet&) const = default;
};

struct NominationResult : std::variant<NominationAccepted, NominationExisting, NominationUnmet> {
    using variant::variant;
    static constexpr std::string_view unionName = "NominationResult";
    static constexpr std::string_view tagKey = "is";

    bool operator==(const NominationResult&) const = default;
};

struct SpeechRequest {
    std::string text;

    static constexpr auto coding() { return record("SpeechRequest", field("text", &SpeechRequest::text)); }
    bool operator==(const SpeechRequest&) const = default;
};

// One word of spoken text: its span in UTF-16 code units (end exclusive) and its time in the audio, in
// seconds.
struct SpokenWord {
    std::int64_t start = 0;
    std::int64_t end = 0;
    double t0 = 0;
    double t1 = 0;

    static constexpr auto coding() {
        return record("SpokenWord", field("start", &SpokenWord::start), field("end", &SpokenWord::end),
                      field("t0", &SpokenWord::t0), field("t1", &SpokenWord::t1));
    }
    bool operator==(const SpokenWord&) const = default;
};

struct SpeechResponse {
    std::string audioUrl;
    std::vector<SpokenWord> words;

    static constexpr auto coding() {
        return record("SpeechResponse", field("audio_url", &SpeechResponse::audioUrl),
                      field("words", &SpeechResponse::words));
    }
    bool operator==(const SpeechResponse&) const = default;
};

// The learner's settings at the service: bundle ids and web host names that are neither tracked nor captured.
struct Settings {
    std::vector<std::string> ignore;

    static constexpr auto coding() { return record("Settings", field("ignore", &Settings::ignore)); }
    bool operator==(const Settings&) const = default;
};

} // namespace vesk
