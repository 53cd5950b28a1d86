#pragma once

// Texts with card references as attributed text (plain pieces in the caller's format, each reference as the
// chat's card-reference form makes it), and the references of one tutor message as the text view asks for
// them.

#include "state/CardRefs.h"
#include "text/AttributedText.h"
#include "text/SelectableText.h"

#include <QString>
#include <QTextCharFormat>

#include <optional>

namespace vesk {

class AppModel;
class SelectionPresenter;

// One reference: with no target, its words in `format`; with one, the card link and its badge.
void appendRef(AttributedText& out, const QString& shown, const QString& key,
               const std::optional<CardRefs::Target>& target, const QTextCharFormat& format);
// The whole text, pieces in order; references resolve through `resolver` when given.
void appendWithRefs(AttributedText& out, const QString& text, const QTextCharFormat& format,
                    const RefResolver* resolver);

// A message's resolver as the text view's references; the quick view comes from `quickView` when given.
class ResolverRefs final : public TextRefs {
public:
    using QuickView = std::function<QWidget*(const CardRefs::Target&)>;

    explicit ResolverRefs(const RefResolver& resolver, QuickView quickView = {})
        : resolver_(resolver), quickView_(std::move(quickView)) {}

    const RefResolver& resolver() const { return resolver_; }
    std::optional<RefTarget> resolve(const QString& key) const override;
    void open(const QString& key) override;
    QWidget* makeQuickView(const QString& key) override;

private:
    const RefResolver& resolver_;
    QuickView quickView_;
};

// Tutor text with its references in one font and colour, as a text view that reports no selection (the
// references can be hovered and clicked).
SelectableText* makeRefText(SelectionPresenter& presenter, const QString& text, const QFont& font,
                            const QColor& color, ResolverRefs* refs, bool wraps, QWidget* parent = nullptr);

} // namespace vesk
