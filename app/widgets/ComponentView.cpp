#include "widgets/ComponentView.h"

#include "Retire.h"
// DialogueView.h reads its shell through a QPointer, which needs the complete type.
#include "components/ComponentShell.h"
#include "widgets/AlternativesView.h"
#include "widgets/ContrastView.h"
#include "widgets/CorrectionView.h"
#include "widgets/CustomView.h"
#include "widgets/DialogueView.h"
#include "widgets/ExamTaskView.h"
#include "widgets/ExamplesView.h"
#include "widgets/ExplainView.h"
#include "widgets/FormsView.h"
#include "widgets/GlossChunksView.h"
#include "widgets/NextView.h"
#include "widgets/PatternView.h"
#include "widgets/PictureView.h"
#include "widgets/QuizView.h"
#include "widgets/RegisterView.h"
#include "widgets/SceneView.h"
#include "widgets/SentenceFrameView.h"
#include "widgets/ShadowView.h"

#include <QVBoxLayout>

#include <variant>

namespace vesk {

namespace {

template <class... F> struct Overloaded : F... {
    using F::operator()...;
};
template <class... F> Overloaded(F...) -> Overloaded<F...>;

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
            [&](const Custom& p) -> QWidget* { return new CustomView(*app, p, context, refs); },
            [&](const Dialogue& p) -> QWidget* { return new DialogueView(*app, p, context, refs); },
            [&](const ExamTask& p) -> QWidget* { return new ExamTaskView(*app, p, context, key, refs); },
            [&](const Examples& p) -> QWidget* { return new ExamplesView(*app, p, context, refs); },
            [&](const Explain& p) -> QWidget* { return new ExplainView(*app, p, context, refs); },
            [&](const Forms& p) -> QWidget* { return new FormsView(*app, p, context, refs); },
            [&](const GlossChunks& p) -> QWidget* { return GlossChunksView::forWidget(*app, p, context, refs); },
            [&](const Next& p) -> QWidget* { return new NextView(p, context); },
            [&](const Pattern& p) -> QWidget* { return new PatternView(*app, p, context, refs); },
            [&](const Picture& p) -> QWidget* { return new PictureView(*app, p, context, refs); },
            [&](const Register& p) -> QWidget* { return new RegisterView(*app, p, context, refs); },
            [&](const SceneLabels& p) -> QWidget* { return new SceneView(*app, p, context, refs); },
            [&](const SentenceFrame& p) -> QWidget* { return new SentenceFrameView(*app, p, context, refs); },
            [&](const Quiz& p) -> QWidget* { return new QuizView(*app, p, context, key, refs); },
            [&](const Shadow& p) -> QWidget* { return new ShadowView(*app, p, context, refs); },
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
    delete layout()->replaceWidget(view_, next);
    // The old view may be running the code that led here.
    retire(view_);
    view_ = next;
}

} // namespace vesk
