#pragma once

// Tutor prose with «…» target-language runs and card references, selectable, with the spoken-word highlight
// of its slot.

#include "components/ComponentContext.h"
#include "components/NoteAttributedText.h"

#include <QColor>
#include <QWidget>

namespace vesk {

class AppModel;
class ResolverRefs;
class SelectableText;

class NoteText final : public QWidget {
    Q_OBJECT
public:
    NoteText(AppModel& app, ComponentContext context, ResolverRefs* refs, const QString& note,
             const QString& slot, QColor color, QWidget* parent = nullptr);

    // A note that grows while the reply streams.
    void setNote(const QString& note);
    // While the note grows at its end, growing taller paints only the new strip and the changed paragraphs
    // (the note paints nothing of its own).
    void setGrowing(bool growing);
    // A renamed message, or references that resolve otherwise (new offers).
    void setSource(ComponentContext context, ResolverRefs* refs);
    // Draws the references again where they resolve otherwise now (a changed bag or subject), in place:
    // the selection stays.
    void refreshRefs();
    // The context sentence of a selected range: the first run that holds all of it, else the range itself,
    // without badges and with references reduced to their words.
    static QString sentence(const NoteAttributed& note, TextRange range);

    const QString& slotKey() const { return slotKey_; }
    SelectableText* text() const { return text_; }
    const NoteAttributed& note() const { return note_; }

private:
    void render(bool restyle = false);
    void follow();

    AppModel& app_;
    ComponentContext context_;
    ResolverRefs* refs_;
    QString slot_;
    QString slotKey_;
    QString source_;
    // The whole lines at the start of the source rendered on their own, kept while the source grows.
    QString head_;
    NoteAttributed headNote_;
    QColor color_;
    NoteAttributed note_;
    SelectableText* text_;
};

} // namespace vesk
