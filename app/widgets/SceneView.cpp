#include "widgets/SceneView.h"

#include "Theme.h"
#include "components/ComponentShell.h"
#include "components/LibraryImageView.h"
#include "components/RefRuns.h"
#include "components/SayRow.h"
#include "components/SayText.h"
#include "harness/ComponentProps.h"
#include "state/AppModel.h"
#include "widgets/WidgetParts.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace vesk {

SceneView::SceneView(AppModel& app, const SceneLabels& props, const ComponentContext& context,
                     ResolverRefs* refs, QWidget* parent)
    : QWidget(parent), picture_(new LibraryImageView(app, QString::fromStdString(props.image),
                                                     LibraryImageView::Style::picture(pictureHeight))),
      words_(new QWidget) {
    const QString title = QString::fromStdString(props.title);
    auto* detail = new QWidget;
    auto* line = new QHBoxLayout(detail);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    SayText::Style style;
    style.size = 15;
    style.color = Theme::nsInkSecondary();
    style.wraps = false;
    line->addWidget(new SayText(app, context, refs, title, QStringLiteral("main"), style), 0,
                    Qt::AlignVCenter);
    line->addWidget(makeRefText(app.selection(),
                                QStringLiteral("\u00B7 ") + QString::fromStdString(props.means),
                                Theme::font(12), Theme::inkMuted(), refs, false),
                    0, Qt::AlignVCenter);
    auto* header = new ComponentHeader(app, refs, QStringLiteral("Scene"), detail);

    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    picture_->setMaximumWidth(pictureWidth);
    row->addWidget(picture_, 0, Qt::AlignLeft | Qt::AlignTop);
    auto* column = contentColumn(words_);
    for (std::size_t i = 0; i < props.words.size(); ++i) {
        const SceneLabels::Word& word = props.words[i];
        column->addWidget(
            new SayRow(app, context, refs,
                       SayRow::Line{QString::fromStdString(word.say), QString::fromStdString(word.means),
                                    QStringLiteral("word%1").arg(i), std::nullopt, 1, std::nullopt}));
    }
    row->addWidget(words_, 1, Qt::AlignTop);
    frameWidget(*this, app, ComponentProps(props), context, ComponentShell::Main{title}, header, content);
}

} // namespace vesk
