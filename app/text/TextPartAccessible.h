#pragma once

// A text read as a part of a view's text, on its own (SelectableText::setAccessibleParts).

#include "text/TextChildAccessible.h"

namespace vesk {

class TextPartAccessible final : public TextChildAccessible {
public:
    TextPartAccessible(SelectableText* view, QString text);

    QAccessible::Role role() const override { return QAccessible::StaticText; }
    QAccessible::State state() const override;
    QString text(QAccessible::Text kind) const override;
    QRect rect() const override;

private:
    QString text_;
};

} // namespace vesk
