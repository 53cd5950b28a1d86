#pragma once

// Materials: passages cut into sentences at UTF-16 offsets, the library, and the helpers other features
// (starter texts, captures, turns) share.

#include "base/Clock.h"
#include "base/Text.h"
#include "service/JSONValue.h"
#include "store/Database.h"
#include "store/NewMaterial.h"
#include "store/SeenMarks.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::server {

inline constexpr std::int64_t maxMaterialUnits = 200000;

// Stores a material with its chat, passages (sentences split here) and questions; returns its id.
std::string insertMaterial(Database& db, const std::string& accountId, const NewMaterial& material,
                           Millis now);

// Appends a passage (seq = last + 1) with its sentences; returns its id.
std::string appendPassage(Database& db, const std::string& materialId, const std::string& text,
                          const std::optional<std::string>& ref);

// The whole Material record, with its digest, as JSON text (written row by row: a long material's
// sentences are many).
std::string materialText(Database& db, const std::string& materialId);

// The material when it belongs to the account.
bool ownsMaterial(Database& db, const std::string& accountId, const std::string& materialId);

// Sets the seen time in the caller's write transaction; a pending note of an earlier read gives way.
void markSeen(Database& db, SeenMarks& marks, const std::string& materialId, Millis now);

// Marks the sentences of the passage that [start, end) overlaps (an empty anchor marks the sentence
// holding start); nothing when the passage is not the material's or the offsets are impossible.
void touchSentences(Database& db, const std::string& materialId, const std::string& passageId,
                    std::int64_t start, std::int64_t end);

// "[[s,e],...]"
std::string sentencesJSON(const std::vector<Span>& sentences);

} // namespace vesk::server
