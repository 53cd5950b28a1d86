#pragma once

// Where the learner is in another application, and the text captured there.

#include "service/Anchor.h"
#include "service/Coding.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vesk {

// The facts that identify a place in another application. Equal facts are not posted again, so an absent
// field and an empty text stay distinct.
struct PlaceFacts {
    std::string app;
    std::string title;
    std::optional<std::string> url;
    std::optional<std::string> file;
    std::optional<std::string> chat;

    static constexpr auto coding() {
        using P = PlaceFacts;
        return record("PlaceFacts", field("app", &P::app), field("title", &P::title), field("url", &P::url),
                      field("file", &P::file), field("chat", &P::chat));
    }
    bool operator==(const PlaceFacts&) const = default;
};

// The place's key, and the material tied to it: always written, null while the place has none.
struct ResolveResponse {
    std::string key;
    std::optional<std::string> materialId;

    static constexpr auto coding() {
        return record("ResolveResponse", field("key", &ResolveResponse::key),
                      nullable("material_id", &ResolveResponse::materialId));
    }
    bool operator==(const ResolveResponse&) const = default;
};

// The selected part of a capture; `start` is its UTF-16 offset in the captured text, when known.
struct CaptureSelection {
    std::string text;
    std::optional<std::int64_t> start;

    static constexpr auto coding() {
        return record("CaptureSelection", field("text", &CaptureSelection::text),
                      field("start", &CaptureSelection::start));
    }
    bool operator==(const CaptureSelection&) const = default;
};

// A capture filed at the service: the place facts, the window's text and how it was read.
struct CaptureRequest {
    // ax: read through the accessibility interface; ocr: recognised from the screen.
    enum class Via { ax, ocr };

    std::string app;
    std::string title;
    std::optional<std::string> url;
    std::optional<std::string> file;
    std::optional<std::string> chat;
    std::string text;
    Via via = Via::ax;
    std::optional<CaptureSelection> selection;

    static constexpr auto coding() {
        using C = CaptureRequest;
        return record("CaptureRequest", field("app", &C::app), field("title", &C::title),
                      field("url", &C::url), field("file", &C::file), field("chat", &C::chat),
                      field("text", &C::text), field("via", &C::via), field("selection", &C::selection));
    }
    bool operator==(const CaptureRequest&) const = default;
};

constexpr auto enumCases(CaptureRequest::Via) {
    using enum CaptureRequest::Via;
    return std::array<std::pair<CaptureRequest::Via, std::string_view>, 2>{{{ax, "ax"}, {ocr, "ocr"}}};
}

// The material and passage that now hold a capture, and the selection's span when the service placed it.
struct CaptureResponse {
    std::string materialId;
    std::string passageId;
    std::optional<PassageAnchor> anchor;

    static constexpr auto coding() {
        return record("CaptureResponse", field("material_id", &CaptureResponse::materialId),
                      field("passage_id", &CaptureResponse::passageId),
                      field("anchor", &CaptureResponse::anchor));
    }
    bool operator==(const CaptureResponse&) const = default;
};

} // namespace vesk
