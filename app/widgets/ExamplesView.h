#pragma once
// A target expression and sentences that use it, each with its meaning, its marked part and a picture.

#include "components/ComponentContext.h"
#include "harness/props/Examples.h"

#include <QWidget>

namespace vesk {

class AppModel;
class ResolverRefs;

class ExamplesView final : public QWidget {
    Q_OBJECT

public:
    ExamplesView(AppModel& app, const Examples& props, const ComponentContext& context, ResolverRefs* refs,
                 QWidget* parent = nullptr);
};

} // namespace vesk
