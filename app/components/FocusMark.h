#pragma once
// The ring that shows which control has the keyboard: the theme's accent inside the control's edge while it
// has the focus from the keyboard (Tab, a shortcut, the app moving it), not after a click. One mark follows
// the focus through every window; an item view marks its current row itself instead.

#include <QWidget>

class QAbstractScrollArea;

namespace vesk {

namespace FocusMark {

// Starts the mark following the keyboard in every window; once is enough, more calls do nothing.
void follow();
// The control the mark is shown on now, or nullptr.
QWidget* shownOn();

} // namespace FocusMark

// A scroll area that is a Tab stop (with its mark) only while nothing inside it takes the focus: one with
// controls leaves Tab to them, one with only text takes it, so that the keys scroll it.
void focusWhenEmpty(QAbstractScrollArea& area);

} // namespace vesk
