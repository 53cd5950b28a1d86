#include "widgets/PictureView.h"

#include "Theme.h"
#include "components/ComponentShell.h"
#include "components/FlowLayout.h"
#include "components/LibraryImageView.h"
#include "components/NoteText.h"
#include "components/SayRow.h"
#include "components/SayText.h"
#include "harness/ComponentProps.h"
#include "widgets/WidgetParts.h"

#include <QVBoxLayout>

namespace vesk {

PictureView::PictureView(AppModel& app, const Picture& props, const ComponentContext& context,
                         ResolverRefs* refs, QWidget* parent)
    : QWidget(parent), picture_(new LibraryImageView(app, QString::fromStdString(props.image),
                                                     LibraryImageView::Style::picture(pictureHeight))) {
    const QString say = QString::fromStdString(props.say);
    auto* header = new QWidget;
    auto* caption = new FlowLayout(8, 2, header);
    SayText::Style style;
    style.wraps = true;
    caption->addWidget(new SayText(app, context, refs, say, QStringLiteral("main"), style));
    caption->addWidget(new MeanText(app, refs, QString::fromStdString(props.means)));

    auto* content = new QWidget;
    auto* stack = contentColumn(content);
    stack->addWidget(picture_, 0, Qt::AlignLeft);
    if (props.note)
        stack->addWidget(new NoteText(app, context, refs, QString::fromStdString(*props.note),
                                      QStringLiteral("note"), Theme::nsInkSecondary()));
    frameWidget(*this, app, ComponentProps(props), context, ComponentShell::Main{say}, header, content);
}

} // namespace vesk
