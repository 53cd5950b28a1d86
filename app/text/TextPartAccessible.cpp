#include "text/TextPartAccessible.h"

#include "text/SelectableText.h"

namespace vesk {

TextPartAccessible::TextPartAccessible(SelectableText* view, QString text)
    : TextChildAccessible(view), text_(std::move(text)) {}

QAccessible::State TextPartAccessible::state() const {
    QAccessible::State state;
    state.readOnly = true;
    return withVisibility(state);
}

QString TextPartAccessible::text(QAccessible::Text kind) const {
    return kind == QAccessible::Name ? text_ : QString();
}

QRect TextPartAccessible::rect() const {
    return view_ ? QRect(view_->mapToGlobal(QPoint(0, 0)), view_->size()) : QRect();
}

} // namespace vesk
