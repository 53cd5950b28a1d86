#include "widgets/ContrastView.h"

#include "Theme.h"
#include "components/ComponentShell.h"
#include "components/NoteText.h"
#include "components/SayRow.h"
#include "components/SayText.h"
#include "components/WidgetMark.h"
#include "harness/ComponentProps.h"
#include "widgets/Sides.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QStringList>
#include <QVBoxLayout>

namespace vesk {
namespace {

// A side's card on the fill, as wide as it is offered.
class SideCard final : public QWidget {
public:
    SideCard() { setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::fill());
        painter.drawRoundedRect(rect(), 5, 5);
    }
};

} // namespace

ContrastView::ContrastView(AppModel& app, const Contrast& props, const ComponentContext& context, ResolverRefs* refs,
                           QWidget* parent)
    : QWidget(parent), sides_(new Sides(12)) {
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    QStringList says;
    for (std::size_t i = 0; i < props.sides.size(); ++i) {
        const Contrast::Side& side = props.sides[i];
        says.append(QString::fromStdString(side.say));
        auto* card = new SideCard;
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
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new ComponentShell(app, WidgetMark::forProps(ComponentProps(props)), context,
                                        ComponentShell::Main{says.join(QStringLiteral(", "))},
                                        new ComponentHeader(app, refs, QStringLiteral("Contrast")), content));
}

} // namespace vesk
