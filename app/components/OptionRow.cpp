#include "components/OptionRow.h"

#include "Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace vesk {

OptionRow::OptionRow(int index, TileState state, QWidget* content, QWidget* parent)
    : QWidget(parent), letter_(new QLabel(QString(letter(index)))), state_(state) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(sideMargin, endMargin, sideMargin, endMargin);
    row->setSpacing(spacing);
    letter_->setFont(letterFont());
    letter_->setFixedWidth(letterWidth);
    letter_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(letter_, 0, Qt::AlignVCenter);
    if (content)
        row->addWidget(content, 1, Qt::AlignVCenter);
    row->addStretch(0);
    QPalette palette = letter_->palette();
    palette.setColor(QPalette::WindowText, tile::letterColor(state_));
    letter_->setPalette(palette);
}

QChar OptionRow::letter(int index) {
    return QChar(u'A' + (index % 26 + 26) % 26);
}

QFont OptionRow::letterFont() {
    return Theme::font(12, QFont::DemiBold);
}

void OptionRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    tile::paintFill(painter, QRectF(rect()), state_, false);
}

} // namespace vesk
