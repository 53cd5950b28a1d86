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
// Sets the focus chain of the controls under `root` to their reading order; `chained` holds the order last
// set, so that an unchanged one costs no work.
void chainInReadingOrder(QWidget& root, std::vector<QPointer<QWidget>>& chained);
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
// Whether the learner put the keyboard on `widget`: Tab, a shortcut, a click, the app moving it.
bool placedByLearner(const QWidget& widget);
// Scrolls every scroll area that holds `widget` so that it shows, once pending layouts are done (on the
// next turn of the event loop).
void keepInSight(QWidget& widget);

} // namespace vesk
