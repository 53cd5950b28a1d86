#include "NoteText.h"

#include "AppModel.h"
#include "chat/CardRefs.h"
#include "components/RefRuns.h"
#include "components/WidgetText.h"
#include "text/SelectableText.h"

#include <QVBoxLayout>

namespace vesk {

NoteText::NoteText(AppModel& app, ComponentContext context, ResolverRefs* refs, const QString& note,
                   const QString& slot, QColor color, QWidget* parent)
    : QWidget(parent), app_(app), context_(std::move(context)), refs_(refs), slotKey_(context_.slotKey(slot)),
      color_(std::move(color)), text_(new SelectableText(app.selection())) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(text_);
    text_->setRefs(refs_);
    text_->setOnSelect([this](const TextSelection& selection) {
        offerSelection(app_, context_, slotKey_, note_.text, selection, sentence(note_, selection.range));
    });
    setNote(note);
    followSpeech(text_, app_.player(), slotKey_);
}

void NoteText::setNote(const QString& note) {
    note_ = noteAttributedText(note, color_, refs_ ? &refs_->resolver() : nullptr);
    text_->setText(note_.text);
    text_->setHighlight(spokenRange(app_.player().now(), slotKey_, note_.text));
}

QString NoteText::sentence(const NoteAttributed& note, TextRange range) {
    TextRange context = range;
    for (const TextRange& span : note.spans) {
        const int overlap = std::min(span.end(), range.end()) - std::max(span.start, range.start);
        if (overlap == range.length) {
            context = span;
            break;
        }
    }
    QString text = note.text.text().mid(context.start, context.length);
    text.remove(badgeCharacter);
    return CardRefs::plainText(text);
}

} // namespace vesk
