#pragma once

// A node inside a SelectableText's own, with no widget of its own (CardRefAccessible, TextPartAccessible):
// hidden with its view, gone with it. The view's interface registers these and deletes them.

#include <QAccessibleInterface>
#include <QPointer>

namespace vesk {

class SelectableText;

class TextChildAccessible : public QAccessibleInterface {
public:
    explicit TextChildAccessible(SelectableText* view);

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    void setText(QAccessible::Text, const QString&) override {}

protected:
    // `state` with `invisible` set while the view is hidden or gone.
    QAccessible::State withVisibility(QAccessible::State state) const;

    QPointer<SelectableText> view_;
};

} // namespace vesk
