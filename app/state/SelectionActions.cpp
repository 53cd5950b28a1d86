#include "state/SelectionActions.h"

#include "state/AppModel.h"
#include "state/ChatModel.h"
#include "state/PreviewState.h"

#include "harness/ChatSubject.h"

#include <QPointer>

namespace vesk {

void runSelectionAction(const QString& action, const std::optional<Anchor>& anchor, AppModel& app,
                        ChatModel& chat, const QString& text) {
    app.chatPresenter().showChat(chat);
    TurnStart start{.action = action.toStdString()};
    if (anchor)
        start.anchors = std::vector<Anchor>{*anchor};
    else
        start.text = text.toStdString();
    chat.run(std::move(start));
}

void askAboutSelection(AppModel& app, ChatModel& chat, const QString& text,
                       const std::optional<Anchor>& anchor) {
    app.chatPresenter().showChat(chat);
    chat.addBubble(ContextBubble{text, anchor});
    chat.requestFocus();
}

void pinSelection(const QString& pinned, std::optional<TextRange> range, AppModel& app, ChatModel& chat,
                  const std::optional<Anchor>& anchor, bool whole) {
    app.chatPresenter().showChat(chat);
    chat.addBubble(ContextBubble{pinned, whole ? anchor : pinnedAnchor(pinned, range, anchor, chat)});
}

std::optional<Anchor> pinnedAnchor(const QString& pinned, std::optional<TextRange> range,
                                   const std::optional<Anchor>& anchor, const ChatModel& chat) {
    if (!anchor)
        return std::nullopt;
    if (const auto* message = std::get_if<MessageAnchor>(&*anchor)) {
        MessageAnchor part = *message;
        part.text = pinned.toStdString();
        return Anchor(std::move(part));
    }
    const auto& passage = std::get<PassageAnchor>(*anchor);
    if (range) {
        const std::int64_t start = passage.start + range->start;
        return Anchor(PassageAnchor{passage.id, start, start + range->length});
    }
    if (auto found = chat.passageAnchor(pinned))
        return Anchor(std::move(*found));
    return std::nullopt;
}

std::vector<std::string> subjectLanguages(const ChatSubject& subject) {
    if (const auto* material = std::get_if<Material>(&subject))
        return material->languages;
    return {std::get<CardDetail>(subject).card.lang};
}

SelectionMenu selectionMenu(AppModel& app, ChatModel& chat, const QString& text, std::optional<Anchor> anchor,
                            QString owner, int base, bool own, std::shared_ptr<PreviewState> preview) {
    const QPointer<ChatModel> target(&chat);
    SelectionMenu menu;
    menu.app = &app;
    menu.text = text;
    menu.own = own;
    menu.owner = std::move(owner);
    menu.base = base;
    menu.run = [&app, target, anchor, text](const QString& action) {
        if (target)
            runSelectionAction(action, anchor, app, *target, text);
    };
    menu.ask = [&app, target, anchor, text] {
        if (target)
            askAboutSelection(app, *target, text, anchor);
    };
    menu.pin = [&app, target, anchor, text](const QString& pinned, std::optional<TextRange> range) {
        if (target)
            pinSelection(pinned, range, app, *target, anchor, !range && pinned == text);
    };
    menu.preview = std::move(preview);
    return menu;
}

} // namespace vesk
