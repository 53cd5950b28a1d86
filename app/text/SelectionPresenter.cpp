#include "SelectionPresenter.h"

namespace vesk {

void SilentSelectionPresenter::show(SelectionMenu menu, const QRect& bounds, const QRect& area) {
    close();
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

} // namespace vesk
