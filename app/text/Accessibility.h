#pragma once

// How assistive technologies read the application. install() puts our interfaces in place of Qt's plain
// ones, chosen for each object by the factory in Accessibility.cpp; tell() is the one way our views
// announce a change. A view marks itself with the functions below and the factory gives it its interface,
// each in a file of its own:
//   SelectableTextAccessible   a SelectableText: its text, its card references (CardRefAccessible) and its
//                              accessible parts (TextPartAccessible) as children
//   ProgressRingAccessible     the learning-progress ring, a progress bar
//   GridTableAccessible        a widget marked with setAccessibleTable, and GridCellAccessible for its cells
//   PaintedControlAccessible   a widget marked with setAccessibleRole
//   NamedComboBoxAccessible    a pop-up picker given an accessible name
//   DrawnButtonAccessible      a button of ours (a direct QAbstractButton)

#include <QAccessible>
#include <QKeySequence>

#include <optional>

class QLabel;
class QWidget;

namespace vesk {

class Clock;

class Accessibility final {
public:
    // Installs the factory; `clock` paces the change updates of texts. Called once at start-up.
    static void install(Clock& clock);
    // Tells the bridge, or the sink when one is set, of `event`.
    static void tell(QAccessibleEvent& event);
    // Where events go instead of the accessibility bridge, also while it is off (tests); nullptr: the bridge.
    using Sink = void (*)(QAccessibleEvent* event);
    static void setSink(Sink sink);
    // Whether changes are to be told now: installed, and accessibility on or a sink set.
    static bool telling();
    // The clock given to install(); only while installed.
    static Clock& pacing();
};

// Announces `widget` with `role` (a button role also takes Press, which clicks its middle). Without an
// accessible name it reads as the texts its child widgets show. Called before anything makes the widget's
// interface (setting its accessible name does).
void setAccessibleRole(QWidget& widget, QAccessible::Role role);
// The key that presses a control of ours which never takes the focus (its window's own key handling acts on
// it): told as the control's shortcut and its press action's key binding, and described as "Key: <key>" when
// the control has no description of its own.
void setAccessibleKey(QWidget& widget, const QKeySequence& key);
// Announces `table`, laid out by a QGridLayout, as a table: row 0 of the grid holds the column titles, the
// data rows start at `firstRow`, and each widget in them is a cell. Called once the grid is filled.
void setAccessibleTable(QWidget& table, int firstRow);

// Makes `line` (a failure line) an alert, as a notice is, and tells the bridge of it: a screen reader speaks
// it as it comes. Any time, also after its interface was made.
void makeAlert(QLabel& line);
// Gives the alert `line` a text; a new text is told as a new alert, the same one is not told again.
void setAlertText(QLabel& line, const QString& text);

// What the interfaces read of those marks.
std::optional<QAccessible::Role> accessibleRole(const QWidget& widget);
// The key as a screen reader names it ("E", "Space"), or an empty string.
QString accessibleKey(const QWidget& widget);
// The first data row of a table's grid; nothing for a widget that is not a table.
std::optional<int> accessibleTableFirstRow(const QWidget& widget);
// The texts a widget shows through its labels and text views, in order: the name of a control of ours that
// was given none.
QString shownTexts(const QWidget& widget);

} // namespace vesk
