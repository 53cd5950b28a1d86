#include "text/ElidedLabel.h"

#include "text/DataLabel.h"

#include <QPainter>

namespace vesk {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    makePlain(*this);
    setText(text);
    setWordWrap(false);
    // It takes the width it is given, never asks for its text's.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QString ElidedLabel::shownText() const {
    QString line = text();
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return fontMetrics().elidedText(line, Qt::ElideRight, contentsRect().width());
}

// It may shrink to nothing; the layout gives it what the row has left.
QSize ElidedLabel::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    painter.drawText(contentsRect(), static_cast<int>(alignment() | Qt::TextSingleLine), shownText());
}

} // namespace vesk
