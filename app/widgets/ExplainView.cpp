#include "widgets/ExplainView.h"

#include "Theme.h"
#include "components/ComponentShell.h"
#include "components/MiniTable.h"
#include "components/NoteAttributedText.h"
#include "components/NoteText.h"
#include "components/RefRuns.h"
#include "harness/ComponentProps.h"
#include "state/AppModel.h"
#include "widgets/WidgetParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStringList>
#include <QVBoxLayout>

namespace vesk::explain {

std::optional<QString> mainText(const Explain& props) {
    for (const std::string& point : props.points) {
        const NoteAttributed note = noteAttributedText(QString::fromStdString(point), Theme::nsInk(), nullptr);
        if (!note.spans.empty())
            return note.text.text().mid(note.spans.front().start, note.spans.front().length);
    }
    if (props.table && !props.table->rows.empty()) {
        QStringList cells;
        for (const std::string& cell : props.table->rows.front())
            cells.append(QString::fromStdString(cell));
        return cells.join(QLatin1Char(' '));
    }
    return std::nullopt;
}

} // namespace vesk::explain

namespace vesk {

ExplainView::ExplainView(AppModel& app, const Explain& props, const ComponentContext& context, ResolverRefs* refs,
                         QWidget* parent)
    : QWidget(parent) {
    auto* content = new QWidget;
    auto* stack = contentColumn(content);
    for (std::size_t i = 0; i < props.points.size(); ++i) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* bullet = new QLabel(QStringLiteral("•"));
        bullet->setFont(Theme::font(13.5));
        QPalette palette = bullet->palette();
        palette.setColor(QPalette::WindowText, Theme::inkMuted());
        bullet->setPalette(palette);
        row->addWidget(bullet, 0, Qt::AlignTop);
        row->addWidget(new NoteText(app, context, refs, QString::fromStdString(props.points[i]),
                                    QStringLiteral("point%1").arg(i), Theme::nsInk()),
                       1);
        stack->addLayout(row);
    }
    if (props.table) {
        QStringList head;
        for (const std::string& cell : props.table->head)
            head.append(QString::fromStdString(cell));
        std::vector<QStringList> rows;
        for (const auto& source : props.table->rows) {
            QStringList row;
            for (const std::string& cell : source)
                row.append(QString::fromStdString(cell));
            rows.push_back(row);
        }
        stack->addWidget(
            new MiniTable(app, context, refs, QString::fromStdString(props.title), head, rows, false));
    }
    std::optional<ComponentShell::Main> main;
    if (const auto text = explain::mainText(props))
        main = ComponentShell::Main{*text};
    auto* header = new ComponentHeader(app, refs, QString::fromStdString(props.title),
                                       makeRefText(app.selection(), QString::fromStdString(props.kind),
                                                   Theme::font(12), Theme::inkMuted(), refs, false));
    frameWidget(*this, app, ComponentProps(props), context, main, header, content);
}

} // namespace vesk
