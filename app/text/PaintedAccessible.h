#pragma once

// Accessibility for controls we draw ourselves: a widget given a role here is announced with it (a button
// role also takes Press, which clicks its middle), and a button of ours (a direct QAbstractButton) presses
// and toggles like Qt's own. Without an accessible name both read as the texts their child widgets show.
// A pop-up picker given an accessible name reads as that name, its current item as its value.

#include <QAccessible>

class QAccessibleInterface;
class QObject;
class QWidget;

namespace vesk {

// Announces `widget` with `role`.
void setAccessibleRole(QWidget& widget, QAccessible::Role role);
// The interface for a painted control, or nullptr for any other object.
QAccessibleInterface* paintedAccessible(QObject* object);

} // namespace vesk
