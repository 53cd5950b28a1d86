#pragma once
// A shadowing drill: Play speaks each line and leaves the learner one and a half times its playing time to
// say it after the voice; Play again stops. Each line also plays on its own from its row. The drill ends when
// the view is destroyed or its window hidden.

#include "components/ComponentContext.h"
#include "harness/props/Shadow.h"

#include <QPointer>
#include <QString>
#include <QWidget>

namespace vesk {

class AppModel;
class ComponentShell;
class Drill;
class ResolverRefs;

class ShadowView final : public QWidget {
    Q_OBJECT

public:
    ShadowView(AppModel& app, const Shadow& props, const ComponentContext& context, ResolverRefs* refs,
               QWidget* parent = nullptr);
    ~ShadowView() override;

    // The playback rate: the speed when it is a finite positive number (also as a float), else 1.
    static float rate(const Shadow& props);
    // The rate as the header shows it before "×": whole numbers without a fraction, else the shortest decimal
    // that reads back as the same number.
    static QString speedLabel(const Shadow& props);

    void toggle();
    Drill& drill() const { return *drill_; }
    ComponentShell* shell() const { return shell_; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    Drill* drill_;
    QPointer<ComponentShell> shell_;
};

} // namespace vesk
