#pragma once

// One passage of a material in the reader: selectable text in the reading font, the sentences the learner
// has worked with washed green (a format of the document), and the word being read aloud highlighted at
// paint time under the slot "passage:<id>".

#include "text/AttributedText.h"

#include "service/Anchor.h"
#include "service/Material.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

namespace vesk {

class AppModel;
class ChatModel;
class SelectableText;
struct TextSelection;

// The touched sentences of `passage` in digest order, trimmed of white space and line breaks; entries for
// other passages, out-of-range indexes, malformed or blank sentences give nothing.
std::vector<TextRange> touchedRanges(const Passage& passage, const std::vector<TouchedSentence>& touched);

// The playback slot of a passage: "passage:" and its id.
QString passageOwner(const Passage& passage);

// Hands a selection in the reader to the application's presenter, with a gloss preview of it in `sentence`. A
// passage's selection carries its anchor; one in a question carries none, and its actions take the selected
// text instead.
void offerReaderSelection(AppModel& app, ChatModel* chat, const QString& owner, const TextSelection& selection,
                          std::optional<Anchor> anchor, const QString& sentence);

class PassageText final : public QWidget {
    Q_OBJECT
public:
    PassageText(AppModel& app, Passage passage, std::vector<TextRange> touched, ChatModel& chat,
                QWidget* parent = nullptr);
    ~PassageText() override;

    // The same passage after a change of the material; the document is replaced only when it differs.
    void update(Passage passage, std::vector<TextRange> touched);
    const Passage& passage() const { return passage_; }
    // Where the passage stands in its material, from 1: what a screen reader calls it ("Passage 3").
    void setNumber(int number);
    SelectableText* text() const { return text_; }

    // The passage's attributed text with its washed ranges; ranges that end beyond the text are ignored.
    static AttributedText attributed(const QString& text, const std::vector<TextRange>& touched);

private:
    void offer(const TextSelection& selection);

    AppModel& app_;
    Passage passage_;
    std::vector<TextRange> touched_;
    QPointer<ChatModel> chat_;
    QString owner_;
    SelectableText* text_;
};

} // namespace vesk
