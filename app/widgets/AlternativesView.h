#pragma once
// Other ways of saying a sentence, each tagged, with an optional meaning and note.

#include "components/ComponentContext.h"
#include "harness/props/Alternatives.h"

#include <QWidget>

namespace vesk {

class AppModel;
class ResolverRefs;

class AlternativesView final : public QWidget {
    Q_OBJECT

public:
    AlternativesView(AppModel& app, const Alternatives& props, const ComponentContext& context, ResolverRefs* refs,
                     QWidget* parent = nullptr);
};

} // namespace vesk
