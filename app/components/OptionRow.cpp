#include "components/OptionRow.h"

#include "Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace vesk {

OptionRow::OptionRow(int index, TileState state, bool interactive, QWidget* content, QWidget* parent)
    : QWidget(parent), letter_(new QLabel(QString(letter(index)))), state_(state), interactive_(interactive) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);
    letter_->setFont(Theme::font(12, QFont::DemiBold));
    letter_->setFixedWidth(12);
    letter_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Inside a button a label would draw in the button's text colour.
    letter_->setForegroundRole(QPalette::WindowText);
    row->addWidget(letter_, 0, Qt::AlignVCenter);
    if (content)
        row->addWidget(content, 1, Qt::AlignVCenter);
    row->addStretch(0);
    restyle();
}

QChar OptionRow::letter(int index) {
    return QChar(u'A' + (index % 26 + 26) % 26);
}

void OptionRow::setState(TileState state) {
    if (state == state_)
        return;
    state_ = state;
    restyle();
}

void OptionRow::setInteractive(bool interactive) {
    if (interactive == interactive_)
        return;
    interactive_ = interactive;
    update();
}

bool OptionRow::showsHoverFill() const {
    return hovered_ && interactive_ && tile::hovers(state_);
}

void OptionRow::restyle() {
    QPalette palette = letter_->palette();
    palette.setColor(QPalette::WindowText, tile::letterColor(state_));
    letter_->setPalette(palette);
    update();
}

void OptionRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    tile::paintFill(painter, QRectF(rect()), state_, showsHoverFill());
}

void OptionRow::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hovered_ = true;
    update();
}

void OptionRow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hovered_ = false;
    update();
}

} // namespace vesk
