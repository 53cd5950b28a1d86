#pragma once

// The writer of every text the tutor model reads: the filled harness templates, the subject block of a
// material or a card, the learner's ask and the reply cache key. Built per turn or preview from the
// harness and the learner's profile; it keeps nothing between calls.

#include "engine/Answer.h"
#include "engine/Selection.h"
#include "harness/Harness.h"
#include "service/Account.h"
#include "service/Action.h"
#include "service/Card.h"
#include "service/Material.h"
#include "service/Message.h"

#include <optional>
#include <string>
#include <vector>

namespace vesk {

struct Prompt {
    const Harness& harness;
    Profile profile;

    // The tutor's system text: the harness template with {{support_language}} filled with the English
    // name of the learner's support language.
    std::string systemPrompt() const;
    // The gloss preview's system text, filled the same way.
    std::string previewSystem() const;
    // The gloss preview's message: {{selection}}, {{sentence}} and {{languages}} (English names joined by
    // ", ", or "unknown" for no codes).
    std::string previewMessage(const std::string& selection, const std::string& sentence,
                               const std::vector<std::string>& languages) const;

    // "de: level B1, exam Goethe B1" for each goal of the profile in one of the codes (every goal when
    // the list is empty), in profile order; goals with neither level nor exam give no line.
    std::vector<std::string> goalLines(const std::vector<std::string>& languages) const;

    // The subject block of a material chat. `libraryPaths` are listed only when the material has no path.
    std::string materialContext(const Material& material, const std::vector<Selection>& selections,
                                const std::vector<std::vector<std::string>>& libraryPaths) const;
    // The subject block of a card chat.
    std::string cardContext(const CardDetail& card) const;

    // The learner's side of a turn: the bag, then the message with the selections and the request, or the
    // answer to check, and the widgets the action expects. `action` is the harness action of the turn.
    std::string learnerTurn(const Action* action, const TurnStart& start,
                            const std::vector<Selection>& selections, const std::optional<Answer>& answer,
                            const std::string& title, const std::vector<CardSummary>& bag) const;

    // The key under which the service may keep a reply to this action on this selection: lower-case hex
    // SHA-256 of the support language, the material's languages, level and goals, the action, the selection
    // written in full and the prompt version.
    std::string cacheKey(const std::string& actionID, const Selection& selection,
                         const Material& material) const;
};

} // namespace vesk
