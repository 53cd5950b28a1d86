#pragma once

// A card reference inside a text: a link named after its words and its card's state, opened on Press.

#include "text/AttributedText.h"
#include "text/TextChildAccessible.h"

namespace vesk {

class CardRefAccessible final : public TextChildAccessible, public QAccessibleActionInterface {
public:
    // The reference `key` shown over `range` of the view's text (shown offsets, without the badge).
    CardRefAccessible(SelectableText* view, QString key, TextRange range);

    QAccessible::Role role() const override { return QAccessible::Link; }
    QAccessible::State state() const override;
    QString text(QAccessible::Text kind) const override;
    QRect rect() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    QStringList actionNames() const override { return {pressAction()}; }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    void doAction(const QString& action) override;

private:
    QString key_;
    TextRange range_;
};

} // namespace vesk
