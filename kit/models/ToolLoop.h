#pragma once

// The shared tool loop: turns a model that streams one answer per request into a whole tutor reply with
// tool use. Per round it streams the answer, shows its text, starts each tool call the moment its input is
// complete, awaits the results in the order of the message's tool uses and sends them back, for at most
// `toolLoopRoundLimit` rounds. Tool calls written as text are hidden from the learner, run one after
// another, and reported to the model in a note.

#include "models/ModelProvider.h"
#include "service/JSONValue.h"

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace vesk {

inline constexpr int toolLoopRoundLimit = 10;

using StreamFunction = std::function<ModelStream(const std::string& system, std::vector<JSONValue> messages,
                                                 const std::vector<JSONValue>& tools)>;

// Returns when the reply is complete. Throws ModelFailure for the token and round limits, passes on the
// stream's and the tool tasks' errors unchanged, and throws Cancelled when `stop` is requested. Tool tasks
// still open when the loop leaves a round are cancelled.
void toolLoop(const ModelTurn& turn, const StreamFunction& stream, std::stop_token stop);

// {"type": "text", "text": text}, with "cache_control": {"type": "ephemeral"} when `cached`.
JSONValue contentTextBlock(const std::string& text, bool cached);

// The messages of one request: consecutive messages of one role merged, the subject block first in the
// first message.
std::vector<JSONValue> mergedMessages(const JSONValue& subjectBlock,
                                      const std::vector<JSONValue>& conversation);

// What the conversation keeps of an assistant message whose round held tool markup: its text replaced by
// what the learner was shown, reasoning kept only with `keepReasoning`, never empty.
std::vector<JSONValue> assistantContent(const std::vector<JSONValue>& content, const std::string& roundText,
                                        bool keepReasoning);

} // namespace vesk
