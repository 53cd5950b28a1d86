#pragma once

// Cards of the bag: the ops a tutor message posts (add, update, offer), the bag with its filters and
// counts, card detail, reviews and delete.

#include "http/Router.h"
#include "scheduler/Scheduler.h"
#include "service/JSONValue.h"
#include "store/Database.h"

#include <string>
#include <vector>

namespace vesk::server {

void addCardRoutes(Router& router);

// The columns cardSummary() reads, in its order, for "SELECT <cardColumns> FROM cards c ...".
inline constexpr const char* cardColumns = "c.id, c.lang, c.kind, c.key, c.front, c.back, c.due, c.state, "
                                           "c.seen, c.hard, c.image, c.stability, c.step, "
                                           "c.difficulty, c.last_review";

// CardSummary from a row of cardColumns starting at column 0: as JSON text appended to `out`, or as a
// value (read back from that text, so that both have one definition).
void appendCardSummary(std::string& out, const Statement& row);
JSONValue cardSummary(const Statement& row);
Memory cardMemory(const Statement& row);

// The CardSummary of one card of the account; nullopt when it has no such card.
std::optional<JSONValue> cardSummaryById(Database& db, const std::string& accountId,
                                         const std::string& cardId);

// SuggestedCard records of a message's card links, in link order.
JSONValue::Array messageCards(Database& db, const std::string& messageId);

} // namespace vesk::server
