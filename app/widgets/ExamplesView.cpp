#include "widgets/ExamplesView.h"

#include "Theme.h"
#include "components/ComponentShell.h"
#include "components/NoteText.h"
#include "components/SayRow.h"
#include "components/SayText.h"
#include "harness/ComponentProps.h"
#include "widgets/WidgetParts.h"

#include <QVBoxLayout>

namespace vesk {

ExamplesView::ExamplesView(AppModel& app, const Examples& props, const ComponentContext& context, ResolverRefs* refs,
                           QWidget* parent)
    : QWidget(parent) {
    auto* content = new QWidget;
    auto* stack = contentColumn(content);
    for (std::size_t i = 0; i < props.items.size(); ++i) {
        const Examples::Item& item = props.items[i];
        SayRow::Line line{QString::fromStdString(item.say), QString::fromStdString(item.mean),
                          QStringLiteral("item%1").arg(i), QString::fromStdString(item.mark), 1, std::nullopt};
        if (item.image)
            line.image = QString::fromStdString(*item.image);
        stack->addWidget(new SayRow(app, context, refs, line));
    }
    if (props.note)
        stack->addWidget(new NoteText(app, context, refs, QString::fromStdString(*props.note), QStringLiteral("note"),
                                      Theme::nsInkSecondary()));
    const QString target = QString::fromStdString(props.target);
    auto* header = sayHeader(app, context, refs, QStringLiteral("Examples"), target);
    frameWidget(*this, app, ComponentProps(props), context, ComponentShell::Main{target}, header, content);
}

} // namespace vesk
