#pragma once

// The chat pill: while the learner works in another application, a small floating button at the top right
// of the primary screen names the text whose chat the chat window holds, with the icon of the application
// it came from, and "new place" for a place the service has no text for yet. It never takes the focus;
// a click runs the open action.

#include "platform/FloatingPanel.h"

#include "service/Material.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace vesk {

class AppIcon;

// The pill's content: the application's icon, the title on one line (at most 320 px) and "new place".
class PillView final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int titleWidth = 320;

    PillView(const QString& title, std::optional<QString> app, bool newPlace, QWidget* parent = nullptr);

    AppIcon* icon() const { return icon_; }
    QLabel* title() const { return title_; }
    // Shown only for a new place.
    QLabel* newPlace() const { return newPlace_; }
    QSize sizeHint() const override;
    // The pill's rounded outline within the view.
    QRectF label() const;

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;

private:
    AppIcon* icon_;
    QLabel* title_;
    QLabel* newPlace_ = nullptr;
};

class Pill final : public QObject {
    Q_OBJECT
public:
    // The pill's distance from the right and the top of the screen's available area.
    static constexpr int rightMargin = 12;
    static constexpr int topMargin = 8;

    explicit Pill(std::function<void()> open, QObject* parent = nullptr);
    ~Pill() override;

    // Shows the pill for `material` when `visible` and a material is given, else hides it. Each shown
    // update replaces the content and places the panel anew.
    void update(const std::optional<Material>& material, bool newPlace, bool visible);
    // The floating window, from the first shown update on; the owner may hide it.
    FloatingPanel* panel() const { return panel_; }
    PillView* view() const { return view_; }
    // Where a panel of `size` stands in the available area `screen`.
    static QRect frameFor(QSize size, const QRect& screen);

private:
    std::function<void()> open_;
    QPointer<FloatingPanel> panel_;
    QPointer<PillView> view_;
};

} // namespace vesk
