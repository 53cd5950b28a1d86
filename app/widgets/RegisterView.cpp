#include "widgets/RegisterView.h"

#include "Theme.h"
#include "components/ComponentShell.h"
#include "components/NoteText.h"
#include "components/RefRuns.h"
#include "components/SayText.h"
#include "harness/ComponentProps.h"
#include "state/AppModel.h"
#include "widgets/Sides.h"
#include "widgets/WidgetParts.h"

#include <QVBoxLayout>

namespace vesk {
namespace {

// The border of the fifth chunk colour pair: the marks of both sides.
QColor markColor() {
    return Theme::chunkPairs()[4].border;
}

} // namespace

RegisterView::RegisterView(AppModel& app, const Register& props, const ComponentContext& context,
                           ResolverRefs* refs, QWidget* parent)
    : QWidget(parent), sides_(new Sides(12)) {
    const auto side = [&](const RegisterSide& side, const QString& slot) {
        auto* card = new FillCard;
        auto* column = new QVBoxLayout(card);
        column->setContentsMargins(12, 12, 12, 12);
        column->setSpacing(8);
        column->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        column->addWidget(plainLabel(QString::fromStdString(side.label), Theme::font(12, QFont::DemiBold),
                                     Theme::inkSecondary()));
        SayText::Style style;
        for (const std::string& mark : side.marks)
            style.marks.append(QString::fromStdString(mark));
        style.markColor = markColor();
        style.hoverPlay = true;
        auto* say = new SayText(app, context, refs, QString::fromStdString(side.say), slot, style);
        column->addWidget(say);
        sides_->addWidget(card);
        return say;
    };
    formal_ = side(props.formal, QStringLiteral("formal"));
    informal_ = side(props.informal, QStringLiteral("informal"));

    auto* content = new QWidget;
    auto* stack = contentColumn(content);
    stack->addLayout(sides_);
    if (props.note)
        stack->addWidget(new NoteText(app, context, refs, QString::fromStdString(*props.note),
                                      QStringLiteral("note"), Theme::nsInkSecondary()));
    auto* header = new ComponentHeader(app, refs, QStringLiteral("Formal and informal"),
                                       makeRefText(app.selection(), QString::fromStdString(props.mean),
                                                   Theme::font(12), Theme::inkMuted(), refs, false));
    frameWidget(*this, app, ComponentProps(props), context,
                ComponentShell::Main{QString::fromStdString(props.formal.say)}, header, content);
}

} // namespace vesk
