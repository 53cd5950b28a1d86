#pragma once
// Where the keyboard goes inside a view: its controls in reading order (the order of the layouts, as the
// screen shows them), a focus chain that follows it, and keeping a control in sight in its scroll areas.

#include <QWidget>

#include <vector>

namespace vesk {

// The widgets under `root` that Tab stops at, in reading order: each widget's layout items in order, then
// its children outside any layout. Hidden ones are included (they keep their place for when they show).
std::vector<QWidget*> readingOrder(QWidget& root);
// Where `widget` stands under `root`: its position among its parent's children in reading order, and its
// parent's, up to `root`. Places compare as the reading order goes; a widget comes before its children.
std::vector<int> readingPlace(const QWidget& root, const QWidget& widget);
// The last control before `widget` under `root` in reading order, hidden ones too; nullptr when none is.
QWidget* controlBefore(QWidget& root, const QWidget& widget);
// Puts `part` and the controls inside it, hidden ones too, in the focus chain in reading order right after
// `before` (where its first control stands when `before` is nullptr). Returns the last control chained, or
// `before` when `part` holds none.
QWidget* chainAfter(QWidget* before, QWidget& part);
// The control that Tab (`forward`) or Shift+Tab goes to from `from` in reading order under `root`, the nearest
// one that takes Tab now; nullptr when none is left under `root`. Costs the way there, not the whole of `root`.
QWidget* nextInReadingOrder(QWidget& root, const QWidget& from, bool forward);
// Makes the focus chain take Tab (or Shift+Tab) from `from` to the next control in reading order under
// `root`, where it would go elsewhere.
void followReadingOrder(QWidget& root, QWidget& from, bool forward);
// Whether Tab would stop at `widget` now: shown, enabled and taking the focus by Tab.
bool takesTab(const QWidget& widget);
// The first control under `root` that Tab stops at, in reading order; nullptr when there is none.
QWidget* firstControl(QWidget& root);
// Starts noting why each widget gets the keyboard, for `focusReason`; once is enough, more calls do nothing.
void watchFocusReasons();
// Why `widget` last got the keyboard since the watch started; Qt::NoFocusReason when it has not had it. A
// window that is activated without a focused control gives its first one the keyboard for
// Qt::ActiveWindowFocusReason: the learner has not been there.
Qt::FocusReason focusReason(const QWidget& widget);
// Whether the learner put the keyboard on `widget`: Tab, a shortcut, a click, a menu. A move the program
// makes (Qt::OtherFocusReason) is not the learner's.
bool placedByLearner(const QWidget& widget);
// Scrolls every scroll area that holds `widget` so that it shows, once pending layouts are done (on the
// next turn of the event loop).
void keepInSight(QWidget& widget);

} // namespace vesk
