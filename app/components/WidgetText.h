#pragma once

// What the speakable texts of a widget share: the spoken-word highlight of their slot, mapped into the shown
// text past its reference badges, and the menu a selection hands to the selection presenter.

#include "components/ComponentContext.h"
#include "speech/Player.h"
#include "text/AttributedText.h"
#include "text/TextSelection.h"

#include <optional>

namespace vesk {

class AppModel;
class SelectableText;

// The range the slot speaks now, in offsets of `shown`; nothing while another slot speaks or between words.
std::optional<TextRange> spokenRange(const std::optional<Player::Now>& now, const QString& slotKey,
                                     const AttributedText& shown);
// Keeps the view's highlight on the word its slot speaks.
void followSpeech(SelectableText* view, Player& player, const QString& slotKey);

// A widget's own playback ends with the widget or when its window hides: stops the slot if it speaks.
void stopSpeaking(Player* player, const QString& slotKey);

// Hands a selection in a widget text to the application's presenter: a menu for the slot with a message
// anchor of the selected text and its sentence; `base` is the selection's start in the plain text.
void offerSelection(AppModel& app, const ComponentContext& context, const QString& slotKey,
                    const AttributedText& shown, const TextSelection& selection, const QString& sentence);

} // namespace vesk
