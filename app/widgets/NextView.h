#pragma once
// The tutor's offers of what to do next, as a wrapping row of chips. The chat decides whether an item can
// run and runs it; the chips only follow the chat's state and forward a press.

#include "components/ComponentContext.h"
#include "harness/props/Next.h"

#include <QAbstractButton>
#include <QWidget>

#include <vector>

namespace vesk {

// One offer: an arrow and the item's label on the chip look.
class NextChip final : public QAbstractButton {
    Q_OBJECT

public:
    explicit NextChip(const Next::Item& item, QWidget* parent = nullptr);
    const Next::Item& item() const { return item_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int margin = 12;
    static constexpr int arrowSide = 12;
    static constexpr int spacing = 4;

    Next::Item item_;
    QString label_;
};

class NextView final : public QWidget {
    Q_OBJECT

public:
    NextView(const Next& props, const ComponentContext& context, QWidget* parent = nullptr);

    const std::vector<NextChip*>& chips() const { return chips_; }
    // Asks the chat to run item `index`; nothing while its chip is disabled.
    void run(int index);

private:
    void refresh();

    ComponentContext context_;
    std::vector<NextChip*> chips_;
};

} // namespace vesk
