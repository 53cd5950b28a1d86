#pragma once

// Accessibility for controls we draw ourselves: a widget given a role here is announced with it (a button
// role also takes Press, which clicks its middle), and a button of ours (a direct QAbstractButton) presses
// and toggles like Qt's own. Without an accessible name both read as the texts their child widgets show.
// A pop-up picker given an accessible name reads as that name, its current item as its value.

#include <QAccessible>
#include <QKeySequence>

class QAccessibleInterface;
class QObject;
class QWidget;

namespace vesk {

// Announces `widget` with `role`.
void setAccessibleRole(QWidget& widget, QAccessible::Role role);
// The key that presses a control of ours which never takes the focus (its window's own key handling acts on
// it): told as the control's shortcut and its press action's key binding, and described as "Key: <key>" when
// the control has no description of its own.
void setAccessibleKey(QWidget& widget, const QKeySequence& key);
// Announces `table`, laid out by a QGridLayout, as a table: row 0 of the grid holds the column titles, the
// data rows start at `firstRow`, and each widget in them is a cell. Called once the grid is filled.
void setAccessibleTable(QWidget& table, int firstRow);
// The interface for a painted control, or nullptr for any other object.
QAccessibleInterface* paintedAccessible(QObject* object);

} // namespace vesk
