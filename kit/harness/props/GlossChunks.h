#pragma once

#include "service/Coding.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// Props of "gloss-chunks": a text cut into chunks with a gloss for each word; also the gloss preview.
struct GlossChunks {
    struct Chunk {
        // Each entry: the word, its gloss and, optionally, the key of its entry in `links`.
        std::vector<std::vector<std::string>> words;
        std::optional<std::string> means;
        std::optional<std::string> image;

        static constexpr auto coding() {
            return record("Chunk", field("words", &Chunk::words), field("means", &Chunk::means),
                          field("image", &Chunk::image));
        }
        bool operator==(const Chunk&) const = default;
    };

    struct Link {
        std::string lemma;
        std::string means;
        std::string kind;

        static constexpr auto coding() {
            return record("Link", field("lemma", &Link::lemma), field("means", &Link::means),
                          field("kind", &Link::kind));
        }
        bool operator==(const Link&) const = default;
    };

    std::string text;
    std::optional<bool> widened;
    std::vector<Chunk> chunks;
    std::optional<std::map<std::string, Link>> links;
    std::string translation;

    static constexpr auto coding() {
        return record("GlossChunks", field("text", &GlossChunks::text),
                      field("widened", &GlossChunks::widened), field("chunks", &GlossChunks::chunks),
                      field("links", &GlossChunks::links), field("translation", &GlossChunks::translation));
    }
    bool operator==(const GlossChunks&) const = default;
};

} // namespace vesk
