#include "widgets/AlternativesView.h"

#include "Theme.h"
#include "components/Chip.h"
#include "components/ComponentShell.h"
#include "components/NoteText.h"
#include "components/SayRow.h"
#include "components/SayText.h"
#include "harness/ComponentProps.h"
#include "state/AppModel.h"
#include "widgets/WidgetParts.h"

#include <QVBoxLayout>

namespace vesk {

AlternativesView::AlternativesView(AppModel& app, const Alternatives& props, const ComponentContext& context,
                                   ResolverRefs* refs, QWidget* parent)
    : QWidget(parent) {
    auto* content = new QWidget;
    auto* stack = contentColumn(content);
    for (std::size_t i = 0; i < props.items.size(); ++i) {
        const Alternatives::Item& item = props.items[i];
        auto* itemStack = new QVBoxLayout;
        itemStack->setSpacing(4);
        SayRow::Line line{QString::fromStdString(item.say), std::nullopt, QStringLiteral("item%1").arg(i),
                          std::nullopt, 1, std::nullopt};
        if (item.mean)
            line.mean = QString::fromStdString(*item.mean);
        itemStack->addWidget(new SayRow(app, context, refs, line,
                                        new Chip(app.selection(), QString::fromStdString(item.tag), refs)));
        if (item.note) {
            auto* note = new NoteText(app, context, refs, QString::fromStdString(*item.note),
                                      QStringLiteral("note%1").arg(i), Theme::nsInkSecondary());
            note->setContentsMargins(28, 0, 0, 0);
            itemStack->addWidget(note);
        }
        stack->addLayout(itemStack);
    }
    const QString original = QString::fromStdString(props.original);
    auto* header = sayHeader(app, context, refs, QStringLiteral("Other ways"), original);
    frameWidget(*this, app, ComponentProps(props), context, ComponentShell::Main{original}, header, content);
}

} // namespace vesk
