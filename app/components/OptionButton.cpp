#include "components/OptionButton.h"

#include "Theme.h"
#include "components/OptionRow.h"

#include <QEnterEvent>
#include <QPainter>

namespace vesk {

namespace {

// Laid out as an answered tile.
constexpr int sideMargin = OptionRow::sideMargin;
constexpr int endMargin = OptionRow::endMargin;
constexpr int letterWidth = OptionRow::letterWidth;
constexpr int spacing = OptionRow::spacing;

QFont optionFont() {
    return Theme::readingFont(17);
}

} // namespace

OptionButton::OptionButton(int index, const QString& option, QWidget* parent)
    : QAbstractButton(parent), letter_(OptionRow::letter(index)), option_(option) {
    setAccessibleName((QString(letter_) + QLatin1Char(' ') + option_).simplified());
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void OptionButton::setState(TileState state) {
    if (state == state_)
        return;
    state_ = state;
    update();
}

void OptionButton::setInteractive(bool interactive) {
    if (interactive == interactive_)
        return;
    interactive_ = interactive;
    update();
}

bool OptionButton::showsHoverFill() const {
    return hovered_ && interactive_ && tile::hovers(state_);
}

QRect OptionButton::letterRect() const {
    return {sideMargin, endMargin, letterWidth, height() - 2 * endMargin};
}

QSize OptionButton::sizeHint() const {
    const QSize text = QFontMetrics(optionFont()).size(0, option_);
    const int letter = QFontMetrics(OptionRow::letterFont()).height();
    return {2 * sideMargin + letterWidth + spacing + text.width(),
            2 * endMargin + std::max(letter, text.height())};
}

void OptionButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    tile::paintFill(painter, QRectF(rect()), state_, showsHoverFill());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(OptionRow::letterFont());
    painter.setPen(tile::letterColor(state_));
    painter.drawText(letterRect(), Qt::AlignLeft | Qt::AlignVCenter, QString(letter_));
    const int textLeft = sideMargin + letterWidth + spacing;
    painter.setFont(optionFont());
    painter.setPen(Theme::ink());
    painter.drawText(QRect(textLeft, endMargin, width() - textLeft - sideMargin, height() - 2 * endMargin),
                     Qt::AlignLeft | Qt::AlignVCenter, option_);
}

void OptionButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    hovered_ = true;
    update();
}

void OptionButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovered_ = false;
    update();
}

} // namespace vesk
