#pragma once
// Pieces the widget views share: plain labels, the header whose detail is the main text, and the one shell
// a view swaps when its answer state changes.

#include "components/ComponentContext.h"

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;

namespace vesk {

class AppModel;
class ResolverRefs;

// A label that lets clicks through to the button or tile under it.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color);
// A header with `title` and, as detail, `say` spoken in the slot "main" (15 px, secondary ink).
QWidget* sayHeader(AppModel& app, const ComponentContext& context, ResolverRefs* refs, const QString& title,
                   const QString& say);
// Puts `next` in `host`'s layout in place of `current`; the old shell goes once control returns, since it may
// be running the click that led here.
void swapShell(QWidget& host, QPointer<QWidget>& current, QWidget* next);

} // namespace vesk
