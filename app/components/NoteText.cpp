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
    : QWidget(parent), app_(app), context_(std::move(context)), refs_(refs), slot_(slot),
      slotKey_(context_.slotKey(slot)), color_(std::move(color)), text_(new SelectableText(app.selection())) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(text_);
    text_->setRefs(refs_);
    text_->setOnSelect([this](const TextSelection& selection) {
        offerSelection(app_, context_, slotKey_, note_.text, selection, sentence(note_, selection.range));
    });
    connect(&app_.player(), &Player::nowChanged, this, &NoteText::follow);
    setNote(note);
}

void NoteText::setNote(const QString& note) {
    source_ = note;
    render();
}

void NoteText::setSource(ComponentContext context, ResolverRefs* refs) {
    context_ = std::move(context);
    slotKey_ = context_.slotKey(slot_);
    refs_ = refs;
    text_->setRefs(refs_);
    render();
}

void NoteText::render() {
    note_ = noteAttributedText(source_, color_, refs_ ? &refs_->resolver() : nullptr);
    text_->setText(note_.text);
    follow();
}

void NoteText::follow() {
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
