#include "text/SelectionPresenter.h"

#include "platform/Log.h"

namespace vesk {

void SilentSelectionPresenter::show(SelectionMenu menu, const QRect& bounds, const QRect& area) {
    close();
    // What the selection widget would show, for the journey to read (never the selected text).
    logInfo("selection", "menu for " + menu.owner.toStdString() + " at " + std::to_string(menu.base));
    shown_ = Shown{std::move(menu), bounds, area};
    last_ = shown_;
    ++shows_;
}

void SilentSelectionPresenter::close() {
    if (!shown_)
        return;
    shown_.reset();
    ++closes_;
}

std::optional<QString> SilentSelectionPresenter::shownOwner() const {
    return shown_ ? std::optional(shown_->menu.owner) : std::nullopt;
}

} // namespace vesk
