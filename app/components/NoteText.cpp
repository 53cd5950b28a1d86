#include "components/NoteText.h"

#include "components/FillLayout.h"
#include "components/RefRuns.h"
#include "components/WidgetText.h"
#include "state/AppModel.h"
#include "state/CardRefs.h"
#include "text/SelectableText.h"

namespace vesk {

NoteText::NoteText(AppModel& app, ComponentContext context, ResolverRefs* refs, const QString& note,
                   const QString& slot, QColor color, QWidget* parent)
    : QWidget(parent), app_(app), context_(std::move(context)), refs_(refs), slot_(slot),
      slotKey_(context_.slotKey(slot)), color_(std::move(color)), text_(new SelectableText(app.selection())) {
    auto* fill = new FillLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(text_);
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

void NoteText::setGrowing(bool growing) {
    if (testAttribute(Qt::WA_StaticContents) == growing)
        return;
    // Qt walks every widget with static contents on each resize of another: only growing notes have them.
    setAttribute(Qt::WA_StaticContents, growing);
    text_->setAttribute(Qt::WA_StaticContents, growing);
}

void NoteText::setSource(ComponentContext context, ResolverRefs* refs) {
    context_ = std::move(context);
    slotKey_ = context_.slotKey(slot_);
    refs_ = refs;
    text_->setRefs(refs_);
    // The references may resolve otherwise now.
    head_.clear();
    render();
}

namespace {

// Whether every «…» run of these lines closes on its own line.
bool runsClose(QStringView lines) {
    bool open = false;
    for (const QChar c : lines) {
        if (c == u'«')
            open = true;
        else if (c == u'»')
            open = false;
        else if (c == u'\n' && open)
            return false;
    }
    return !open;
}

void appendNote(NoteAttributed& to, const NoteAttributed& part) {
    const int offset = to.text.length();
    to.text.append(part.text);
    for (const TextRange& span : part.spans)
        to.spans.push_back({offset + span.start, span.length});
}

} // namespace

void NoteText::refreshRefs() {
    if (!refs_ || !source_.contains(QStringLiteral("](card:")))
        return;
    head_.clear();
    render(true);
}

// Markdown, references and closed «…» runs never reach across a line break, so whole lines render alone as
// they do in the whole prose: the lines before the last one are rendered once and kept, and a reply streaming
// in renders only its last line again.
void NoteText::render(bool restyle) {
    const RefResolver* resolver = refs_ ? &refs_->resolver() : nullptr;
    if (head_.isEmpty() || !source_.startsWith(head_)) {
        head_.clear();
        headNote_ = noteAttributedText(QString(), color_, resolver);
    }
    QString rest = source_.mid(head_.size());
    const auto lineEnd = rest.lastIndexOf(u'\n') + 1;
    if (lineEnd > 0 && runsClose(QStringView(rest).left(lineEnd))) {
        appendNote(headNote_, noteAttributedText(rest.left(lineEnd), color_, resolver));
        head_ += rest.left(lineEnd);
        rest.remove(0, lineEnd);
    }
    note_ = headNote_;
    appendNote(note_, noteAttributedText(rest, color_, resolver));
    if (restyle)
        text_->restyle(note_.text);
    else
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
