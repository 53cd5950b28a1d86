#pragma once
// A role-play between two named roles in a situation. The learner's role shows each line by its meaning
// first, with "Show" to reveal the words once said; the other role's lines show at once. When every line is
// revealed, Play speaks the whole dialogue with a short pause after each line, and Save keeps the learner's
// lines. The playback ends when the view is destroyed or its window hidden.

#include "components/ComponentContext.h"
#include "harness/props/Dialogue.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>
#include <set>
#include <vector>

class QAbstractButton;
class QBoxLayout;

namespace vesk {

class AppModel;
class ComponentShell;
class Drill;
class ResolverRefs;

class DialogueView final : public QWidget {
    Q_OBJECT

public:
    DialogueView(AppModel& app, const Dialogue& props, const ComponentContext& context, ResolverRefs* refs,
                 QWidget* parent = nullptr);
    ~DialogueView() override;

    // The learner's lines still shown only by their meaning, in order.
    std::vector<int> hiddenLines() const;
    // The learner's lines joined with blanks, once all are revealed and the result is not empty.
    std::optional<QString> mainText() const;
    const std::set<int>& shown() const { return shown_; }

    void reveal(int line);
    void toggle();
    Drill& drill() const { return *drill_; }
    ComponentShell* shell() const { return shell_; }
    // The "Show" button of a hidden line; nullptr once it is revealed.
    QAbstractButton* showButton(int line) const;

protected:
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* row(int line);
    void refreshMain();

    AppModel& app_;
    Dialogue props_;
    ComponentContext context_;
    ResolverRefs* refs_;
    std::set<int> shown_;
    Drill* drill_;
    QPointer<ComponentShell> shell_;
    QBoxLayout* rows_ = nullptr;
    std::vector<QWidget*> rowViews_;
};

} // namespace vesk
