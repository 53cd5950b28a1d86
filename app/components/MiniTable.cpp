#include "components/MiniTable.h"

#include "Theme.h"
#include "components/SayText.h"
#include "text/Accessibility.h"
#include "text/DataLabel.h"

#include <QGridLayout>
#include <QLabel>

namespace vesk {

namespace {

QLabel* mutedLabel(const QString& text) {
    auto* label = cellLabel(text);
    label->setFont(Theme::font(12));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Theme::inkMuted());
    label->setPalette(palette);
    return label;
}

} // namespace

MiniTable::MiniTable(AppModel& app, ComponentContext context, ResolverRefs* refs, const QString& name,
                     const QStringList& head,
                     const std::vector<QStringList>& rows, bool labels, QWidget* parent)
    : QWidget(parent) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(4);
    grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    for (int c = 0; c < head.size(); ++c)
        grid->addWidget(mutedLabel(head[c]), 0, c, Qt::AlignLeft);
    SayText::Style style;
    style.size = 15;
    style.hoverPlay = true;
    for (int r = 0; r < static_cast<int>(rows.size()); ++r)
        for (int c = 0; c < rows[r].size(); ++c) {
            QWidget* cell = c == 0 && labels ? static_cast<QWidget*>(mutedLabel(rows[r][c]))
                                             : new SayText(app, context, refs, rows[r][c], cellSlot(r, c), style);
            cell->setObjectName(cellSlot(r, c));
            grid->addWidget(cell, r + 1, c, Qt::AlignLeft | Qt::AlignTop);
        }
    setAccessibleName(name);
    setAccessibleTable(*this, 1);
}

QString MiniTable::cellSlot(int row, int column) {
    return QStringLiteral("cell%1.%2").arg(row).arg(column);
}

SayText* MiniTable::cell(int row, int column) const {
    return findChild<SayText*>(cellSlot(row, column), Qt::FindDirectChildrenOnly);
}

} // namespace vesk
