#include "widgets/WidgetParts.h"

#include "Theme.h"
#include "components/ComponentShell.h"
#include "components/SayText.h"
#include "text/DataLabel.h"

#include "harness/ComponentProps.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace vesk {

QVBoxLayout* contentColumn(QWidget* content, int spacing) {
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(spacing);
    return stack;
}

QVBoxLayout* shellHost(QWidget& view) {
    auto* outer = new QVBoxLayout(&view);
    outer->setContentsMargins(0, 0, 0, 0);
    return outer;
}

ComponentShell* widgetShell(AppModel& app, const ComponentProps& props, const ComponentContext& context,
                            std::optional<ComponentShell::Main> main, QWidget* header, QWidget* content) {
    return new ComponentShell(app, WidgetMark::forProps(props), context, std::move(main), header, content);
}

ComponentShell* frameWidget(QWidget& view, AppModel& app, const ComponentProps& props,
                            const ComponentContext& context, std::optional<ComponentShell::Main> main,
                            QWidget* header, QWidget* content) {
    auto* shell = widgetShell(app, props, context, std::move(main), header, content);
    shellHost(view)->addWidget(shell);
    return shell;
}

FillCard::FillCard(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void FillCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::fill());
    painter.drawRoundedRect(rect(), 5, 5);
}

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color) {
    auto* view = dataLabel(text);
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
    style.wraps = false;
    return new ComponentHeader(app, refs, title,
                               new SayText(app, context, refs, say, QStringLiteral("main"), style));
}

} // namespace vesk
