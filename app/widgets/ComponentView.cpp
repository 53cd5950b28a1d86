#include "widgets/ComponentView.h"

#include "components/ComponentShell.h"
#include "widgets/AlternativesView.h"
#include "widgets/ContrastView.h"
#include "widgets/CorrectionView.h"
#include "widgets/ExamTaskView.h"
#include "widgets/ExamplesView.h"
#include "widgets/ExplainView.h"
#include "widgets/FoldingComponent.h"
#include "widgets/GlossChunksView.h"
#include "widgets/QuizView.h"

#include <QVBoxLayout>

#include <variant>

namespace vesk {

namespace {

template <class... F> struct Overloaded : F... {
    using F::operator()...;
};
template <class... F> Overloaded(F...) -> Overloaded<F...>;

// A kind whose view this build lacks: its mark and label in the shell, nothing else.
QWidget* placeholder(AppModel& app, const ComponentProps& props, const ComponentContext& context) {
    const QString label = FoldingComponent::kindLabel(props.widgetName());
    auto* view = new QWidget;
    auto* outer = new QVBoxLayout(view);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new ComponentShell(app, WidgetMark::forProps(props), context, std::nullopt,
                                        new ComponentHeader(app, nullptr, label), nullptr));
    view->setAccessibleName(label);
    return view;
}

} // namespace

ComponentView::ComponentView(AppModel& app, ComponentProps props, ComponentContext context, std::int64_t tag,
                             ResolverRefs* refs, QWidget* parent)
    : QWidget(parent), app_(app), props_(std::move(props)), context_(std::move(context)), tag_(tag), refs_(refs) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    view_ = makeView();
    outer->addWidget(view_);
}

QWidget* ComponentView::makeView() {
    const QuizKey key{context_.messageID.toStdString(), tag_};
    auto* app = &app_;
    const ComponentContext& context = context_;
    ResolverRefs* refs = refs_;
    return std::visit(
        Overloaded{
            [&](const Alternatives& p) -> QWidget* { return new AlternativesView(*app, p, context, refs); },
            [&](const Contrast& p) -> QWidget* { return new ContrastView(*app, p, context, refs); },
            [&](const Correction& p) -> QWidget* { return new CorrectionView(*app, p, context, refs); },
            [&](const Custom&) -> QWidget* { return placeholder(*app, props_, context); },
            [&](const Dialogue&) -> QWidget* { return placeholder(*app, props_, context); },
            [&](const ExamTask& p) -> QWidget* { return new ExamTaskView(*app, p, context, key, refs); },
            [&](const Examples& p) -> QWidget* { return new ExamplesView(*app, p, context, refs); },
            [&](const Explain& p) -> QWidget* { return new ExplainView(*app, p, context, refs); },
            [&](const Forms&) -> QWidget* { return placeholder(*app, props_, context); },
            [&](const GlossChunks& p) -> QWidget* { return GlossChunksView::forWidget(*app, p, context, refs); },
            [&](const Next&) -> QWidget* { return placeholder(*app, props_, context); },
            [&](const Pattern&) -> QWidget* { return placeholder(*app, props_, context); },
            [&](const Picture&) -> QWidget* { return placeholder(*app, props_, context); },
            [&](const Register&) -> QWidget* { return placeholder(*app, props_, context); },
            [&](const SceneLabels&) -> QWidget* { return placeholder(*app, props_, context); },
            [&](const SentenceFrame&) -> QWidget* { return placeholder(*app, props_, context); },
            [&](const Quiz& p) -> QWidget* { return new QuizView(*app, p, context, key, refs); },
            [&](const Shadow&) -> QWidget* { return placeholder(*app, props_, context); },
        },
        static_cast<const ComponentProps::variant&>(props_));
}

void ComponentView::setProps(const ComponentProps& props) {
    if (props == props_ || props.index() != props_.index())
        return;
    props_ = props;
    // The views that hold the learner's work take the new props themselves; the others are drawn anew.
    if (auto* quiz = qobject_cast<QuizView*>(view_)) {
        quiz->setQuiz(std::get<Quiz>(props_));
        return;
    }
    if (auto* exam = qobject_cast<ExamTaskView*>(view_)) {
        exam->setTask(std::get<ExamTask>(props_));
        return;
    }
    QWidget* next = makeView();
    layout()->replaceWidget(view_, next);
    delete view_;
    view_ = next;
}

} // namespace vesk
