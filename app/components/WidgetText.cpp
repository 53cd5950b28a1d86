#include "components/WidgetText.h"

#include "Theme.h"
#include "state/AppModel.h"
#include "state/ChatModel.h"
#include "state/PreviewState.h"
#include "state/SelectionActions.h"
#include "text/SelectableText.h"

#include <QEvent>
#include <QWidget>

namespace vesk {

std::optional<TextRange> spokenRange(const std::optional<Player::Now>& now, const QString& slotKey,
                                     const AttributedText& shown) {
    if (!now || now->owner != slotKey || !now->word)
        return std::nullopt;
    const TextRange plain{static_cast<int>(now->base + now->word->location),
                          static_cast<int>(now->word->length)};
    return shown.shownRange(plain);
}

void followSpeech(SelectableText* view, Player& player, const QString& slotKey) {
    auto follow = [view, &player, slotKey] { view->setHighlight(spokenRange(player.now(), slotKey, view->text())); };
    QObject::connect(&player, &Player::nowChanged, view, follow);
    follow();
}

void stopSpeaking(Player& player, const QString& slotKey);

namespace {

class SpeechEnd final : public QObject {
public:
    SpeechEnd(QWidget* widget, Player& player, QString slotKey)
        : QObject(widget), player_(&player), slotKey_(std::move(slotKey)) {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide && player_)
            stopSpeaking(*player_, slotKey_);
        return false;
    }

private:
    QPointer<Player> player_;
    QString slotKey_;
};

} // namespace

void stopSpeaking(Player& player, const QString& slotKey) {
    if (player.now() && player.now()->owner == slotKey)
        player.stop();
}

void leaveSpeech(QObject* widget, Player& player, const QString& slotKey) {
    QObject::disconnect(&player, nullptr, widget, nullptr);
    stopSpeaking(player, slotKey);
}

void endSpeechWith(QWidget* widget, Player& player, const QString& slotKey) {
    new SpeechEnd(widget, player, slotKey);
}

void offerSelection(AppModel& app, const ComponentContext& context, const QString& slotKey,
                    const AttributedText& shown, const TextSelection& selection, const QString& sentence,
                    bool own) {
    const Anchor anchor =
        MessageAnchor{context.messageID.toStdString(), selection.text.toStdString(), sentence.toStdString()};
    ChatModel* chat = context.chat;
    auto preview = PreviewState::make(app, selection.text, sentence,
                                      chat ? subjectLanguages(chat->subject()) : std::vector<std::string>{});
    const int base = shown.plainOffset(selection.range.start);
    SelectionMenu menu = chat ? selectionMenu(app, *chat, selection.text, anchor, slotKey, base, own, preview)
                              : SelectionMenu{&app, selection.text, own, slotKey, base, {}, {}, {}, preview};
    app.selection().show(std::move(menu), selection.bounds, selection.area);
}

SelectableText* makeMessagePart(AppModel& app, ChatModel& chat, const QString& messageID, const QString& text,
                                const QString& slot, const QColor& color, bool own, QWidget* parent) {
    QTextBlockFormat paragraph;
    paragraph.setLineHeight(4, QTextBlockFormat::LineDistanceHeight);
    QTextCharFormat format;
    format.setFont(Theme::readingFont(15));
    format.setForeground(color);
    auto* view = new SelectableText(app.selection(), parent);
    view->setText(AttributedText(text, format, paragraph));
    bindMessagePart(view, app, chat, messageID, text, slot, own);
    return view;
}

void bindMessagePart(SelectableText* view, AppModel& app, ChatModel& chat, const QString& messageID,
                     const QString& text, const QString& slot, bool own) {
    QObject::disconnect(&app.player(), nullptr, view, nullptr);
    const ComponentContext context{&chat, messageID, messageID};
    const QString slotKey = context.slotKey(slot);
    followSpeech(view, app.player(), slotKey);
    view->setOnSelect([&app, view, context, slotKey, text, own](const TextSelection& selection) {
        offerSelection(app, context, slotKey, view->text(), selection, text, own);
    });
}

} // namespace vesk
