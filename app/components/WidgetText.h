#pragma once

// What the speakable texts of a widget share: the spoken-word highlight of their slot, mapped into the shown
// text past its reference badges, and the menu a selection hands to the selection presenter.

#include "components/ComponentContext.h"
#include "state/Player.h"
#include "text/AttributedText.h"
#include "text/TextSelection.h"

#include <QWidget>

#include <optional>

namespace vesk {

class AppModel;
class SelectableText;

// The range the slot speaks now, in offsets of `shown`; nothing while another slot speaks or between words.
std::optional<TextRange> spokenRange(const std::optional<Player::Now>& now, const QString& slotKey,
                                     const AttributedText& shown);
// Keeps the view's highlight on the word its slot speaks.
void followSpeech(SelectableText* view, Player& player, const QString& slotKey);

// A widget's own playback ends with the widget or when it (or its window) is hidden, not when it scrolls
// out of sight. endSpeechWith stops the slot whenever the widget hides; the widget's destructor calls
// leaveSpeech, which first cuts the widget's own connections to the player (a child stopping later must not
// reach a half-destroyed parent).
void endSpeechWith(QWidget* widget, Player& player, const QString& slotKey);
void leaveSpeech(QObject* widget, Player& player, const QString& slotKey);

// Hands a selection in a widget text to the application's presenter: a menu for the slot with a message
// anchor of the selected text and its sentence; `base` is the selection's start in the plain text. `own` is
// true only for the learner's own words.
void offerSelection(AppModel& app, const ComponentContext& context, const QString& slotKey,
                    const AttributedText& shown, const TextSelection& selection, const QString& sentence,
                    bool own = false);

// A part of a learner's message: selectable, in the reading font, spoken under "<message id>:<slot>"; a
// selection is offered with a message anchor whose sentence is the whole part.
SelectableText* makeMessagePart(AppModel& app, ChatModel& chat, const QString& messageID, const QString& text,
                                const QString& slot, const QColor& color, bool own, QWidget* parent = nullptr);
// Points a message part made by makeMessagePart at a message id (a sent message gets its stored id).
void bindMessagePart(SelectableText* view, AppModel& app, ChatModel& chat, const QString& messageID,
                     const QString& text, const QString& slot, bool own);

} // namespace vesk
