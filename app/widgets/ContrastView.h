#pragma once
// Easily confused expressions side by side (columns when wide enough, else stacked) and their key difference.

#include "components/ComponentContext.h"
#include "harness/props/Contrast.h"

#include <QWidget>

namespace vesk {

class AppModel;
class ResolverRefs;
class Sides;

class ContrastView final : public QWidget {
    Q_OBJECT

public:
    ContrastView(AppModel& app, const Contrast& props, const ComponentContext& context, ResolverRefs* refs,
                 QWidget* parent = nullptr);
    Sides* sides() const { return sides_; }

private:
    Sides* sides_;
};

} // namespace vesk
