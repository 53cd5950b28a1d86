#include "reader/PassageText.h"

#include "Theme.h"
#include "components/WidgetText.h"
#include "state/AppModel.h"
#include "state/ChatModel.h"
#include "state/PreviewState.h"
#include "state/SelectionActions.h"
#include "text/SelectableText.h"

#include <QVBoxLayout>

namespace vesk {

std::vector<TextRange> touchedRanges(const Passage& passage, const std::vector<TouchedSentence>& touched) {
    const QString text = QString::fromStdString(passage.text);
    const auto count = static_cast<std::int64_t>(passage.sentences.size());
    auto blank = [&](qsizetype i) { return !text[i].isSurrogate() && text[i].isSpace(); };
    std::vector<TextRange> ranges;
    for (const TouchedSentence& entry : touched) {
        if (entry.passage != passage.id || entry.sentence < 0 || entry.sentence >= count)
            continue;
        const auto& pair = passage.sentences[static_cast<std::size_t>(entry.sentence)];
        if (pair.size() != 2 || pair[0] < 0 || pair[0] >= pair[1] || pair[1] > text.size())
            continue;
        qsizetype start = pair[0], end = pair[1];
        while (start < end && blank(start))
            ++start;
        while (end > start && blank(end - 1))
            --end;
        if (start < end)
            ranges.push_back({static_cast<int>(start), static_cast<int>(end - start)});
    }
    return ranges;
}

QString passageOwner(const Passage& passage) {
    return QStringLiteral("passage:") + QString::fromStdString(passage.id);
}

AttributedText PassageText::attributed(const QString& text, const std::vector<TextRange>& touched) {
    QTextCharFormat format;
    format.setFont(Theme::readingFont(19));
    format.setForeground(Theme::nsInk());
    QTextBlockFormat paragraph;
    paragraph.setLineHeight(11, QTextBlockFormat::LineDistanceHeight);
    paragraph.setBottomMargin(16);
    AttributedText shown(text, format, paragraph);
    QTextCharFormat wash;
    wash.setBackground(Theme::nsGoodWash());
    for (const TextRange& range : touched)
        if (range.start >= 0 && range.length > 0 && range.end() <= shown.length())
            shown.mergeFormat(range, wash);
    return shown;
}

PassageText::PassageText(AppModel& app, Passage passage, std::vector<TextRange> touched, ChatModel& chat,
                         QWidget* parent)
    : QWidget(parent), app_(app), chat_(&chat), owner_(passageOwner(passage)),
      text_(new SelectableText(app.selection(), this)) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(text_);
    text_->setWraps(true);
    update(std::move(passage), std::move(touched));
    followSpeech(text_, app_.player(), owner_);
    text_->setOnSelect([this](const TextSelection& selection) { offer(selection); });
}

void PassageText::setNumber(int number) {
    text_->setAccessibleName(QStringLiteral("Passage %1").arg(number));
}

PassageText::~PassageText() {
    leaveSpeech(text_, app_.player(), owner_);
}

void PassageText::update(Passage passage, std::vector<TextRange> touched) {
    if (passage == passage_ && touched == touched_ && !text_->text().text().isEmpty())
        return;
    passage_ = std::move(passage);
    touched_ = std::move(touched);

    text_->setText(attributed(QString::fromStdString(passage_.text), touched_));
    text_->setHighlight(spokenRange(app_.player().now(), owner_, text_->text()));
}

void offerReaderSelection(AppModel& app, ChatModel* chat, const QString& owner, const TextSelection& selection,
                          std::optional<Anchor> anchor, const QString& sentence) {
    auto preview = PreviewState::make(app, selection.text, sentence,
                                      chat ? subjectLanguages(chat->subject()) : std::vector<std::string>{});
    const int base = selection.range.start;
    SelectionMenu menu =
        chat ? selectionMenu(app, *chat, selection.text, std::move(anchor), owner, base, false,
                             std::move(preview))
             : SelectionMenu{&app, selection.text, false, owner, base, {}, {}, {}, std::move(preview)};
    app.selection().show(std::move(menu), selection.bounds, selection.area);
}

void PassageText::offer(const TextSelection& selection) {
    offerReaderSelection(app_, chat_, owner_, selection,
                         PassageAnchor{passage_.id, selection.range.start, selection.range.end()},
                         sentenceText(selection.range.start, selection.range.length, passage_));
}

} // namespace vesk
