#pragma once

// Texts with card references as attributed text: plain pieces in the caller's format, each reference as its
// shown text, styled as a card link with a badge after it when its key resolves.

#include "text/AttributedText.h"
#include "text/SelectableText.h"

#include <QString>
#include <QTextCharFormat>

#include <optional>
#include <vector>

namespace vesk {

// A piece of a text: plain, or a reference with its shown text and its key.
struct RefPiece {
    QString text;
    std::optional<QString> key;
};

std::vector<RefPiece> refPieces(const QString& text);
// The text with every reference replaced by its shown text.
QString refPlainText(const QString& text);

// One reference: with no target, its text in `format`; with one, the text as a card link (the kind's tint,
// underlined, the key as a property) followed by a badge.
void appendRef(AttributedText& out, const QString& text, const QString& key,
               const std::optional<RefTarget>& target, const QTextCharFormat& format);
// The whole text, pieces in order; references resolve through `refs` when given.
void appendWithRefs(AttributedText& out, const QString& text, const QTextCharFormat& format,
                    const TextRefs* refs);

} // namespace vesk

namespace vesk {

class SelectionPresenter;

// Tutor text with its references in one font and colour, as a text view that reports no selection (the
// references can be hovered and clicked).
SelectableText* makeRefText(SelectionPresenter& presenter, const QString& text, const QFont& font,
                            const QColor& color, TextRefs* refs, bool wraps, QWidget* parent = nullptr);

} // namespace vesk
