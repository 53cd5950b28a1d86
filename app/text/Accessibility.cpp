#include "text/Accessibility.h"

#include "Theme.h"
#include "text/DrawnButtonAccessible.h"
#include "text/GridCellAccessible.h"
#include "text/GridTableAccessible.h"
#include "text/NamedComboBoxAccessible.h"
#include "text/PaintedControlAccessible.h"
#include "text/ProgressRingAccessible.h"
#include "text/SelectableText.h"
#include "text/SelectableTextAccessible.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QMetaObject>

namespace vesk {

namespace {

Clock* clock = nullptr;
Accessibility::Sink sink = nullptr;

constexpr const char* roleProperty = "veskAccessibleRole";
constexpr const char* keyProperty = "veskAccessibleKey";
constexpr const char* tableProperty = "veskAccessibleTableFirstRow";

// Our interface for `object`, or nullptr for Qt's own.
QAccessibleInterface* factory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    if (auto* view = qobject_cast<SelectableText*>(widget))
        return new SelectableTextAccessible(view);
    if (auto* ring = qobject_cast<Theme::ProgressRing*>(widget))
        return new ProgressRingAccessible(ring);
    if (accessibleTableFirstRow(*widget))
        return new GridTableAccessible(widget);
    if (QAccessibleInterface* cell = GridCellAccessible::make(*widget))
        return cell;
    if (const auto role = accessibleRole(*widget))
        return new PaintedControlAccessible(widget, *role);
    if (auto* combo = qobject_cast<QComboBox*>(widget);
        combo && !combo->isEditable() && !combo->accessibleName().isEmpty())
        return new NamedComboBoxAccessible(combo);
    // Qt's own buttons (push, tool, check) and ours built on them keep Qt's interface.
    if (auto* button = qobject_cast<QAbstractButton*>(widget);
        button && button->metaObject()->superClass() == &QAbstractButton::staticMetaObject &&
        QLatin1String(button->metaObject()->className()).startsWith(QLatin1String("vesk::")))
        return new DrawnButtonAccessible(button);
    return nullptr;
}

} // namespace

void Accessibility::install(Clock& pacing) {
    if (!clock)
        QAccessible::installFactory(factory);
    clock = &pacing;
}

void Accessibility::tell(QAccessibleEvent& event) {
    if (sink)
        sink(&event);
    else
        QAccessible::updateAccessibility(&event);
}

void Accessibility::setSink(Sink to) {
    sink = to;
}

bool Accessibility::telling() {
    return clock && (QAccessible::isActive() || sink);
}

Clock& Accessibility::pacing() {
    return *clock;
}

void setAccessibleRole(QWidget& widget, QAccessible::Role role) {
    widget.setProperty(roleProperty, static_cast<int>(role));
}

void setAccessibleKey(QWidget& widget, const QKeySequence& key) {
    widget.setProperty(keyProperty, QVariant::fromValue(key));
}

void setAccessibleTable(QWidget& table, int firstRow) {
    table.setProperty(tableProperty, firstRow);
    // A widget told of a change before it stood in the grid (a label given its text) has its interface made
    // then, as a plain widget, whether accessibility is on or not: it is made again as a cell.
    const auto* grid = qobject_cast<QGridLayout*>(table.layout());
    if (!grid)
        return;
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(QAccessible::queryAccessibleInterface(&table)));
    for (int i = 0; i < grid->count(); ++i)
        if (QWidget* cell = grid->itemAt(i)->widget())
            QAccessible::deleteAccessibleInterface(
                QAccessible::uniqueId(QAccessible::queryAccessibleInterface(cell)));
}

namespace {

void tellAlert(QWidget& line) {
    QAccessibleEvent alert(&line, QAccessible::Alert);
    Accessibility::tell(alert);
}

// Tells the alert of a line once it is on screen, after the bridge heard it show: a screen reader passes over
// an alert that does not show.
class AlertOnShow final : public QObject {
public:
    explicit AlertOnShow(QWidget& line) : QObject(&line) {
        setObjectName(QStringLiteral("alertOnShow"));
        line.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            watched->removeEventFilter(this);
            QMetaObject::invokeMethod(
                this,
                [this] {
                    auto* line = static_cast<QWidget*>(parent());
                    if (line->isVisible())
                        tellAlert(*line);
                    deleteLater();
                },
                Qt::QueuedConnection);
        }
        return false;
    }
};

} // namespace

void makeAlert(QLabel& line) {
    if (accessibleRole(line) != QAccessible::AlertMessage) {
        setAccessibleRole(line, QAccessible::AlertMessage);
        // Made before as a plain label (giving it its text does): made again as an alert.
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(QAccessible::queryAccessibleInterface(&line)));
    }
    if (line.isVisible())
        tellAlert(line);
    else if (!line.findChild<QObject*>(QStringLiteral("alertOnShow"), Qt::FindDirectChildrenOnly))
        new AlertOnShow(line);
}

void setAlertText(QLabel& line, const QString& text) {
    if (line.text() == text && accessibleRole(line) == QAccessible::AlertMessage)
        return;
    line.setText(text);
    makeAlert(line);
}

std::optional<QAccessible::Role> accessibleRole(const QWidget& widget) {
    const QVariant role = widget.property(roleProperty);
    if (!role.isValid())
        return std::nullopt;
    return static_cast<QAccessible::Role>(role.toInt());
}

QString accessibleKey(const QWidget& widget) {
    return widget.property(keyProperty).value<QKeySequence>().toString(QKeySequence::NativeText);
}

std::optional<int> accessibleTableFirstRow(const QWidget& widget) {
    const QVariant row = widget.property(tableProperty);
    if (!row.isValid())
        return std::nullopt;
    return row.toInt();
}

QString shownTexts(const QWidget& widget) {
    QStringList texts;
    for (QWidget* child : widget.findChildren<QWidget*>()) {
        if (child->isHidden())
            continue;
        if (auto* label = qobject_cast<QLabel*>(child); label && !label->text().isEmpty())
            texts << label->text();
        else if (auto* view = qobject_cast<SelectableText*>(child);
                 view && !view->text().plainText().isEmpty())
            texts << view->text().plainText();
    }
    return texts.join(QLatin1Char(' ')).simplified();
}

} // namespace vesk
