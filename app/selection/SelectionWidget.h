#pragma once

// The one floating selection widget of the application: opened next to a selected text with the menu its
// owner hands over, it shows the selection card (tools, read-aloud panel, gloss preview) in a panel that
// takes the focus from nobody, and gives the learner's choice back through the menu's callbacks. It closes
// on Escape, on a click anywhere outside it, when the owner's selection is cleared, and when an action,
// an ask or a copy is taken.

#include "Retire.h"
#include "selection/DesktopInput.h"
#include "text/SelectionPresenter.h"

#include "service/Action.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <memory>
#include <optional>
#include <vector>

class QKeyEvent;

namespace vesk {

class AppModel;
class FloatingPanel;
class Listening;
class SelectionCard;
class SelectionRoot;

class SelectionWidget final : public QObject, public SelectionPresenter {
    Q_OBJECT
public:
    // The gap between the selection and the card, and the card's distance from the area's edges.
    static constexpr int gap = 8;
    static constexpr int margin = 16;
    // The transparent padding around the card inside the panel.
    static constexpr int padding = 10;

    // A screen as placement sees it: its whole frame and the part free of panels and docks.
    struct Screen {
        QRect frame;
        QRect visible;
    };

    // `desktop` (not owned, may be null) reports presses and Escape in other applications.
    explicit SelectionWidget(AppModel& app, DesktopInput* desktop = nullptr, QObject* parent = nullptr);
    ~SelectionWidget() override;

    // Closes the open widget, then opens one for the selection at `bounds`, kept inside `area` (global,
    // top-left coordinates). The panel appears once the card has measured itself.
    void show(SelectionMenu menu, const QRect& bounds, const QRect& area) override;
    // Harmless when closed.
    void close() override;
    std::optional<QString> shownOwner() const override;

    bool isOpen() const { return menu_.has_value(); }
    const std::optional<SelectionMenu>& menu() const { return menu_; }
    // The open widget's pieces (null when closed; the panel also before its first placement).
    FloatingPanel* panel() const;
    SelectionCard* card() const;
    Listening* listening() const { return listening_.get(); }
    // Whether the event watches of an open widget are installed.
    bool watching() const { return watching_; }

    // A key press as a shortcut of the open widget: true when it was used.
    bool handleKey(const QKeyEvent& event);
    // The card's callbacks, as its buttons call them.
    void tap(const Action& action);
    void ask();
    void copy();

    // The panel frame for a measured content size (the card plus the padding on each side) next to
    // `bounds` and within `area`. `screens` start with the main screen; none: the bounds grown by 4000.
    static QRect place(QSize content, const QRect& bounds, const QRect& area,
                       const std::vector<Screen>& screens);
    // The application's screens, the primary one first.
    static std::vector<Screen> screens();

Q_SIGNALS:
    // The panel was placed (first shown or moved after a change of the card's size).
    void placed(const QRect& frame);
    void closed();

protected:
    // The local watch: key presses and mouse presses anywhere in the application.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reposition(QSize content);
    void desktopEvent(const DesktopInput::Event& event);
    bool insidePanel(QObject* watched) const;

    AppModel& app_;
    QPointer<DesktopInput> desktop_;
    std::optional<SelectionMenu> menu_;
    QRect bounds_;
    QRect area_;
    FloatingPanel* panel_ = nullptr;
    SelectionRoot* root_ = nullptr;
    SelectionCard* card_ = nullptr;
    std::unique_ptr<Listening> listening_;
    QMetaObject::Connection desktopWatch_;
    bool watching_ = false;
    // Closed panels, until the event loop comes round to delete them. Last, so first to go: what they show
    // refers to the state above and the application's.
    RetiredWindows retired_;
};

} // namespace vesk
