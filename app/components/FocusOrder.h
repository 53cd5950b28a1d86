#pragma once
// Where the keyboard goes, all in one place: the controls of a view in reading order (the order of the
// layouts, as the screen shows them) and a focus chain that follows it; why a control got the keyboard; the
// app's rule that the keyboard is never left nowhere (a page that shows gives it to its first control; a
// control that goes, hidden, retired or disabled, hands it to the nearest control of its view); and keeping
// the control that has it in sight in its scroll areas. The focus mark that shows it is FocusMark.h.

#include <QPointer>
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
// Starts the application's keyboard rule, once, with the application (more calls do nothing): it notes why
// each widget gets the keyboard (`focusReason`), scrolls a control that takes it from the keys into view,
// and when the control holding it is hidden or disabled, or a view around it is, gives it to the nearest
// named control of the same view (after where it stood, else before), or up a view when that has none. Its
// moves are Qt::OtherFocusReason.
void watchFocus();
// Why `widget` last got the keyboard since the watch started; Qt::NoFocusReason when it has not had it. A
// window that is activated without a focused control gives its first one the keyboard for
// Qt::ActiveWindowFocusReason: the learner has not been there.
Qt::FocusReason focusReason(const QWidget& widget);
// Whether the learner put the keyboard on `widget`: Tab, a shortcut, a click, a menu. A move the program
// makes (Qt::OtherFocusReason) is not the learner's.
bool placedByLearner(const QWidget& widget);
// `view` puts a new page in place of its old one (or of nothing), made while this lives: the page's first
// control takes the keyboard once it shows, or once it has one, unless the learner has put the keyboard
// elsewhere by then. Until the page has been tried, the keyboard leaving a control of the same window (the
// old page's) goes nowhere rather than to a neighbour on its way out.
class PageChange {
public:
    explicit PageChange(QWidget& view);
    ~PageChange();
    PageChange(const PageChange&) = delete;
    PageChange& operator=(const PageChange&) = delete;

    void shows(QWidget& page);

private:
    QPointer<QWidget> view_;
};
// Scrolls every scroll area that holds `widget` so that it shows, once pending layouts are done (on the
// next turn of the event loop).
void keepInSight(QWidget& widget);

// Keeps the keyboard in `view` across an update that disables or retires the control holding it, by the
// rule above with `view` as the view: its next named control that Tab stops at, in reading order from where
// the one that held it stood (the nearest one before it when none follows), else the view itself, and the
// control is scrolled into sight. A view without the focus is left alone.
class FocusKeeper {
public:
    explicit FocusKeeper(QWidget& view);
    ~FocusKeeper();
    FocusKeeper(const FocusKeeper&) = delete;
    FocusKeeper& operator=(const FocusKeeper&) = delete;

private:
    QWidget& view_;
    QPointer<QWidget> held_;
    // Where the control that held it stood, for when it is gone by the end.
    std::vector<int> place_;
};

} // namespace vesk
