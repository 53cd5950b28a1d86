#pragma once

// The one place that lists all 18 widget kinds: the view of a widget block's kind, built from its props and
// context (quiz and exam answers keyed by the widget index). A new props value of the same kind updates the
// shown view in place, keeping the learner's answer draft and an exam's start time.

#include "components/ComponentContext.h"
#include "components/WidgetMark.h"
#include "harness/ComponentProps.h"

#include <QWidget>

#include <cstdint>
#include <optional>

namespace vesk {

class AppModel;
class ResolverRefs;

class ComponentView final : public QWidget {
    Q_OBJECT
public:
    ComponentView(AppModel& app, ComponentProps props, ComponentContext context, std::int64_t tag,
                  ResolverRefs* refs, QWidget* parent = nullptr);

    // Same kind only: the transcript makes a new view for another kind.
    void setProps(const ComponentProps& props);

    const ComponentProps& props() const { return props_; }
    std::int64_t tag() const { return tag_; }
    // The kind's own view.
    QWidget* view() const { return view_; }
    std::optional<WidgetMark> mark() const { return WidgetMark::forProps(props_); }

private:
    QWidget* makeView();

    AppModel& app_;
    ComponentProps props_;
    ComponentContext context_;
    std::int64_t tag_;
    ResolverRefs* refs_;
    QWidget* view_ = nullptr;
};

} // namespace vesk
