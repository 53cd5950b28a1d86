#include "text/CardRefAccessible.h"

#include "text/SelectableText.h"

namespace vesk {

CardRefAccessible::CardRefAccessible(SelectableText* view, QString key, TextRange range)
    : TextChildAccessible(view), key_(std::move(key)), range_(range) {}

QAccessible::State CardRefAccessible::state() const {
    QAccessible::State state;
    state.linked = true;
    return withVisibility(state);
}

QString CardRefAccessible::text(QAccessible::Text kind) const {
    if (!view_ || kind != QAccessible::Name)
        return {};
    QString words = view_->text().text().mid(range_.start, range_.length);
    words.remove(badgeCharacter);
    const auto target = view_->refs() ? view_->refs()->resolve(key_) : std::nullopt;
    if (!target)
        return words;
    return words + (target->bagged ? QStringLiteral(": in your bag") : QStringLiteral(": offered, click to add"));
}

QRect CardRefAccessible::rect() const {
    if (!view_)
        return {};
    const QRect local = view_->rangeRect(range_).toAlignedRect();
    return QRect(view_->mapToGlobal(local.topLeft()), local.size());
}

void* CardRefAccessible::interface_cast(QAccessible::InterfaceType type) {
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
}

void CardRefAccessible::doAction(const QString& action) {
    if (action != pressAction() || !view_ || !view_->refs() || !view_->refs()->resolve(key_))
        return;
    view_->refs()->open(key_);
}

} // namespace vesk
