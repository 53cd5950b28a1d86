#pragma once
// The ring that shows which control has the keyboard, for controls that draw themselves (sidebar rows,
// scroll areas): the theme's accent around the control while it has the focus from the keyboard (Tab, a
// shortcut, the app moving it), not after a click.

#include <QWidget>

class QAbstractScrollArea;

namespace vesk {

class FocusMark final : public QWidget {
public:
    // Puts a mark on `target` (a child of it, over its children, letting clicks through).
    static FocusMark* attach(QWidget& target);
    // The mark on `target`, if it has one.
    static FocusMark* of(const QWidget& target);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    explicit FocusMark(QWidget& target);
    void place();

    QWidget& target_;
};

// A scroll area that is a Tab stop (with its mark) only while nothing inside it takes the focus: one with
// controls leaves Tab to them, one with only text takes it, so that the keys scroll it.
void focusWhenEmpty(QAbstractScrollArea& area);

} // namespace vesk
