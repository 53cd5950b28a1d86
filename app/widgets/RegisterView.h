#pragma once
// One meaning said formally and informally, side by side, each with the words that make the difference
// highlighted.

#include "components/ComponentContext.h"
#include "harness/props/Register.h"

#include <QWidget>

namespace vesk {

class AppModel;
class ResolverRefs;
class SayText;
class Sides;

class RegisterView final : public QWidget {
    Q_OBJECT

public:
    RegisterView(AppModel& app, const Register& props, const ComponentContext& context, ResolverRefs* refs,
                 QWidget* parent = nullptr);

    Sides* sides() const { return sides_; }
    SayText* formal() const { return formal_; }
    SayText* informal() const { return informal_; }

private:
    Sides* sides_;
    SayText* formal_ = nullptr;
    SayText* informal_ = nullptr;
};

} // namespace vesk
