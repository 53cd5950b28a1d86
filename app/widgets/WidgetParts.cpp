#include "widgets/WidgetParts.h"

#include "Theme.h"
#include "components/ComponentShell.h"
#include "components/SayText.h"

#include <QLabel>
#include <QLayout>

namespace vesk {

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color) {
    auto* view = new QLabel(text);
    view->setFont(font);
    QPalette palette = view->palette();
    palette.setColor(QPalette::WindowText, color);
    view->setPalette(palette);
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    return view;
}

QWidget* sayHeader(AppModel& app, const ComponentContext& context, ResolverRefs* refs, const QString& title,
                   const QString& say) {
    SayText::Style style;
    style.size = 15;
    style.color = Theme::nsInkSecondary();
    return new ComponentHeader(app, refs, title, new SayText(app, context, refs, say, QStringLiteral("main"), style));
}

void swapShell(QWidget& host, QPointer<QWidget>& current, QWidget* next) {
    if (current) {
        current->hide();
        current->deleteLater();
    }
    current = next;
    host.layout()->addWidget(next);
}

} // namespace vesk
