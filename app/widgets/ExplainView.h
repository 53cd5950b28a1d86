#pragma once
// A titled explanation in points with an optional table.

#include "components/ComponentContext.h"
#include "harness/props/Explain.h"

#include <QString>
#include <QWidget>
#include <optional>

namespace vesk::explain {

// What the explanation plays and saves: the first «…» run of the first point that has one, else the first
// table row's cells joined by blanks; nothing otherwise.
std::optional<QString> mainText(const Explain& props);

} // namespace vesk::explain

namespace vesk {

class AppModel;
class ResolverRefs;

class ExplainView final : public QWidget {
    Q_OBJECT

public:
    ExplainView(AppModel& app, const Explain& props, const ComponentContext& context, ResolverRefs* refs,
                QWidget* parent = nullptr);
};

} // namespace vesk
