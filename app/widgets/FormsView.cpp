#include "widgets/FormsView.h"

#include "Theme.h"
#include "components/ComponentShell.h"
#include "components/MiniTable.h"
#include "components/NoteText.h"
#include "components/SayText.h"
#include "components/WidgetMark.h"
#include "harness/ComponentProps.h"
#include "widgets/WidgetParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStringList>
#include <QVBoxLayout>

namespace vesk {

FormsView::FormsView(AppModel& app, const Forms& props, const ComponentContext& context, ResolverRefs* refs,
                     QWidget* parent)
    : QWidget(parent) {
    const QString lemma = QString::fromStdString(props.lemma);
    auto* detail = new QWidget;
    auto* detailRow = new QHBoxLayout(detail);
    detailRow->setContentsMargins(0, 0, 0, 0);
    detailRow->setSpacing(4);
    SayText::Style style;
    style.size = 15;
    style.color = Theme::nsInkSecondary();
    detailRow->addWidget(new SayText(app, context, refs, lemma, QStringLiteral("main"), style));
    detailRow->addWidget(plainLabel(QStringLiteral("\u00B7 ") + QString::fromStdString(props.pos),
                                    Theme::font(12), Theme::inkMuted()));

    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    QStringList head;
    for (const std::string& cell : props.table.head)
        head.append(QString::fromStdString(cell));
    std::vector<QStringList> rows;
    for (const auto& source : props.table.rows) {
        QStringList row;
        for (const std::string& cell : source)
            row.append(QString::fromStdString(cell));
        rows.push_back(row);
    }
    stack->addWidget(new MiniTable(app, context, refs, QStringLiteral("Forms of ") + lemma, head, rows, true));
    if (props.note)
        stack->addWidget(new NoteText(app, context, refs, QString::fromStdString(*props.note),
                                      QStringLiteral("note"), Theme::nsInkSecondary()));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new ComponentShell(
        app, WidgetMark::forProps(ComponentProps(props)), context, ComponentShell::Main{lemma},
        new ComponentHeader(app, refs, QStringLiteral("Forms"), detail), content));
}

} // namespace vesk
