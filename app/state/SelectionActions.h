#pragma once

// What a selection inside the application does with the learner's choice: run an action on it, ask about
// it, or pin a part of it, each in the chat of the text's subject, which the chat window brings forward
// first. Running starts a tutor turn; asking and pinning put the text into the chat as a context bubble.

#include "text/SelectionPresenter.h"
#include "text/TextSelection.h"

#include "service/Anchor.h"

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

struct ChatSubject;
class AppModel;
class ChatModel;
class PreviewState;

// A turn with the action on the anchor, or on the text when there is no anchor.
void runSelectionAction(const QString& action, const std::optional<Anchor>& anchor, AppModel& app,
                        ChatModel& chat, const QString& text);
// A bubble of the text, and the composer takes the focus.
void askAboutSelection(AppModel& app, ChatModel& chat, const QString& text,
                       const std::optional<Anchor>& anchor);
// A bubble of the pinned part; `range` lies within the selected text. The `whole` selection pinned keeps
// the selection's own anchor.
void pinSelection(const QString& pinned, std::optional<TextRange> range, AppModel& app, ChatModel& chat,
                  const std::optional<Anchor>& anchor, bool whole = false);
// The anchor of a pinned part of a selection anchored at `anchor`.
std::optional<Anchor> pinnedAnchor(const QString& pinned, std::optional<TextRange> range,
                                   const std::optional<Anchor>& anchor, const ChatModel& chat);

// The languages of a chat's subject: the material's, or the card's one.
std::vector<std::string> subjectLanguages(const ChatSubject& subject);

// A menu whose run, ask and pin are the three above, for a selection in a view of `chat`'s subject;
// nothing happens once the chat is gone.
SelectionMenu selectionMenu(AppModel& app, ChatModel& chat, const QString& text, std::optional<Anchor> anchor,
                            QString owner, int base, bool own, std::shared_ptr<PreviewState> preview);

} // namespace vesk
