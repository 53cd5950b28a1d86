#include "widgets/ContrastView.h"

#include "Theme.h"
#include "components/ComponentShell.h"
#include "components/NoteText.h"
#include "components/SayRow.h"
#include "components/SayText.h"
#include "harness/ComponentProps.h"
#include "widgets/Sides.h"
#include "widgets/WidgetParts.h"

#include <QHBoxLayout>
#include <QStringList>
#include <QVBoxLayout>

namespace vesk {
ContrastView::ContrastView(AppModel& app, const Contrast& props, const ComponentContext& context, ResolverRefs* refs,
                           QWidget* parent)
    : QWidget(parent), sides_(new Sides(12)) {
    auto* content = new QWidget;
    auto* stack = contentColumn(content, 10);
    QStringList says;
    for (std::size_t i = 0; i < props.sides.size(); ++i) {
        const Contrast::Side& side = props.sides[i];
        says.append(QString::fromStdString(side.say));
        auto* card = new FillCard;
        auto* column = new QVBoxLayout(card);
        column->setContentsMargins(12, 12, 12, 12);
        column->setSpacing(8);
        auto* top = new QHBoxLayout;
        top->setSpacing(8);
        SayText::Style style;
        style.hoverPlay = true;
        top->addWidget(new SayText(app, context, refs, QString::fromStdString(side.say),
                                   QStringLiteral("side%1").arg(i), style),
                       0, Qt::AlignTop);
        top->addWidget(new MeanText(app, refs, QString::fromStdString(side.mean)), 1, Qt::AlignTop);
        column->addLayout(top);
        column->addWidget(new NoteText(app, context, refs, QString::fromStdString(side.use),
                                       QStringLiteral("use%1").arg(i), Theme::nsInkSecondary()));
        column->addWidget(new SayRow(app, context, refs,
                                     SayRow::Line{QString::fromStdString(side.example.say),
                                                  QString::fromStdString(side.example.mean),
                                                  QStringLiteral("example%1").arg(i), std::nullopt, 1, std::nullopt}));
        column->addStretch();
        sides_->addWidget(card);
    }
    stack->addLayout(sides_);
    stack->addWidget(new NoteText(app, context, refs, QString::fromStdString(props.key), QStringLiteral("key"),
                                  Theme::nsInkSecondary()));
    frameWidget(*this, app, ComponentProps(props), context, ComponentShell::Main{says.join(QStringLiteral(", "))},
                new ComponentHeader(app, refs, QStringLiteral("Contrast")), content);
}

} // namespace vesk
