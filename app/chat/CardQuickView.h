#pragma once

// A card at a glance, shown while the pointer rests on a reference or a card chip: its front, back, kind,
// picture, an example and its status in the bag. A frameless tool window that never takes the focus.

#include "Async.h"
#include "state/CardRefs.h"

#include <QWidget>

#include <optional>

class QLabel;

namespace vesk {

class AppModel;

class CardQuickView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int fixedWidth = 320;

    CardQuickView(AppModel& app, CardRefs::Target target, QWidget* parent = nullptr);

    // "Click to add to your bag"; "In your bag · known"; "In your bag · review · hard · review in 2d".
    static QString status(const CardRefs::Target& target, const class Clock& clock);

    const std::optional<QString>& example() const { return example_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* exampleLabel() const { return exampleLabel_; }
    // Shown just below `anchor`'s global rectangle.
    void showBelow(const QRect& anchor);

Q_SIGNALS:
    void exampleLoaded();

private:
    void showExample();

    AppModel& app_;
    CardRefs::Target target_;
    std::optional<QString> example_;
    QLabel* exampleLabel_;
    QLabel* status_;
    RequestSlot request_;
};

// Shows a quick view of `target` while the pointer is over `owner`; no target, no quick view.
class QuickViewOnHover final : public QObject {
    Q_OBJECT
public:
    QuickViewOnHover(AppModel& app, QWidget* owner, std::optional<CardRefs::Target> target);
    ~QuickViewOnHover() override;
    void setTarget(std::optional<CardRefs::Target> target);
    CardQuickView* shown() const { return view_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void close();

    AppModel& app_;
    QWidget* owner_;
    std::optional<CardRefs::Target> target_;
    QPointer<CardQuickView> view_;
};

} // namespace vesk
