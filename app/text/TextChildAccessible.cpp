#include "text/TextChildAccessible.h"

#include "text/SelectableText.h"

#include <QWindow>

namespace vesk {

TextChildAccessible::TextChildAccessible(SelectableText* view) : view_(view) {}

bool TextChildAccessible::isValid() const {
    return view_;
}

QWindow* TextChildAccessible::window() const {
    return view_ ? view_->window()->windowHandle() : nullptr;
}

QAccessibleInterface* TextChildAccessible::parent() const {
    return QAccessible::queryAccessibleInterface(view_.data());
}

QAccessible::State TextChildAccessible::withVisibility(QAccessible::State state) const {
    if (!view_ || !view_->isVisible())
        state.invisible = true;
    return state;
}

} // namespace vesk
