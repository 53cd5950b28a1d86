#pragma once
// Pieces the widget views share: the frame every view stands in (content column, outer layout, the shell of
// its kind), plain labels, the header whose detail is the main text and a filled card.

#include "components/ComponentContext.h"
#include "components/ComponentShell.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QVBoxLayout;

namespace vesk {

class AppModel;
struct ComponentProps;
class ResolverRefs;

// The column a widget's content stands in: no margins, `spacing` between items.
QVBoxLayout* contentColumn(QWidget* content, int spacing = 8);
// The view's outer layout: one column without margins for its shell.
QVBoxLayout* shellHost(QWidget& view);
// The shell of the props' kind (its mark) around header and content.
ComponentShell* widgetShell(AppModel& app, const ComponentProps& props, const ComponentContext& context,
                            std::optional<ComponentShell::Main> main, QWidget* header, QWidget* content);
// Fills `view` with the shell of the props' kind, for views whose shell never changes.
ComponentShell* frameWidget(QWidget& view, AppModel& app, const ComponentProps& props,
                            const ComponentContext& context, std::optional<ComponentShell::Main> main,
                            QWidget* header, QWidget* content);

// A box on the fill with rounded corners (radius 5), as wide as it is offered.
class FillCard final : public QWidget {
public:
    explicit FillCard(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A label that lets clicks through to the button or tile under it.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color);
// A header with `title` and, as detail, `say` spoken in the slot "main" (15 px, secondary ink).
QWidget* sayHeader(AppModel& app, const ComponentContext& context, ResolverRefs* refs, const QString& title,
                   const QString& say);

} // namespace vesk
