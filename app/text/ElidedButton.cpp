#include "text/ElidedButton.h"

#include "text/DataLabel.h"

#include <QKeySequence>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace vesk {

namespace {

QString oneLine(QString text) {
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

} // namespace

ElidedButton::ElidedButton(QWidget* parent) : QPushButton(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedButton::setText(const QString& text, const QString& help) {
    QPushButton::setText(oneLine(text));
    // The text is a title someone wrote: an "&" in it grabs no key, and stays in the name.
    setShortcut(QKeySequence());
    setAccessibleName(text);
    setToolTip(plainToolTip(help.isEmpty() ? text : text + QLatin1Char('\n') + help));
    setAccessibleDescription(help);
}

int ElidedButton::textRoom() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    return style()->subElementRect(QStyle::SE_PushButtonContents, &option, this).width();
}

QString ElidedButton::shownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, textRoom());
}

// Room for the first letter and "…": what is left of a row once its other parts have theirs.
QSize ElidedButton::minimumSizeHint() const {
    const QSize whole = QPushButton::sizeHint();
    const int least = fontMetrics().horizontalAdvance(text().left(1) + QStringLiteral("…"));
    return {std::min(whole.width(), whole.width() - fontMetrics().horizontalAdvance(text()) + least),
            whole.height()};
}

void ElidedButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = shownText();
    painter.drawControl(QStyle::CE_PushButton, option);
}

} // namespace vesk
