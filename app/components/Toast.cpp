#include "components/Toast.h"

#include "Theme.h"
#include "text/DataLabel.h"
#include "text/PaintedAccessible.h"
#include "text/SelectableTextAccessible.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace vesk {

namespace {

constexpr int shadowMargin = 10;
// The visible box keeps this far from the window's sides and bottom edge.
constexpr int windowMargin = 24;

// The notice's text, broken between words, and inside a word that is wider than a line (an address, a
// file's path): every character shows.
class NoticeText final : public QLabel {
public:
    explicit NoticeText(QWidget* parent) : QLabel(parent) {
        makePlain(*this);
        setWordWrap(true);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const QMargins margins = contentsMargins();
        QTextLayout layout;
        return layOut(layout, width - margins.left() - margins.right()) + margins.top() + margins.bottom();
    }
    // As wide as a wrapped label would be; as high as the text is at that width.
    QSize sizeHint() const override {
        const int width = QLabel::sizeHint().width();
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override {
        const int width = fontMetrics().horizontalAdvance(QStringLiteral("W"));
        return {width, heightForWidth(width)};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        QTextLayout layout;
        const QRect room = contentsRect();
        layOut(layout, room.width());
        layout.draw(&painter, room.topLeft());
    }

private:
    // Lays the text out in lines of `width` and returns their height.
    int layOut(QTextLayout& layout, int width) const {
        QString shown = text();
        shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
        layout.setText(shown);
        layout.setFont(font());
        QTextOption option(alignment());
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        qreal height = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(std::max(1, width));
            line.setPosition(QPointF(0, height));
            height += line.height();
        }
        layout.endLayout();
        return static_cast<int>(std::ceil(height));
    }
};

} // namespace

Toast::Toast(QWidget* parent) : QWidget(parent), label_(new NoticeText(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // A screen reader speaks a notice as it comes: an alert holding the notice's text.
    setAccessibleRole(*this, QAccessible::AlertMessage);
    setAccessibleName(QStringLiteral("Notice"));
    label_->setFont(Theme::font(12));
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, Theme::inkSecondary());
    label_->setPalette(palette);
    auto* row = new QHBoxLayout(this);
    // The shadow is drawn in a margin around the visible box.
    row->setContentsMargins(shadowMargin + 12, shadowMargin + 8, shadowMargin + 12, shadowMargin + 8);
    row->addWidget(label_);
    parent->installEventFilter(this);
    hide();
}

void Toast::setText(const std::optional<QString>& text) {
    if (!text) {
        hide();
        return;
    }
    const bool replacing = isVisible();
    label_->setText(*text);
    label_->setAccessibleName(*text);
    place();
    show();
    raise();
    // Showing tells a screen reader of a new alert; a notice that replaces one in place is told again.
    if (replacing) {
        QAccessibleEvent shown(this, QAccessible::ObjectShow);
        SelectableTextAccessible::tell(shown);
    }
    QAccessibleEvent alert(this, QAccessible::Alert);
    SelectableTextAccessible::tell(alert);
}

void Toast::place() {
    const QWidget* window = parentWidget();
    const QMargins margins = layout()->contentsMargins();
    const int chrome = margins.left() + margins.right();
    // One line when it fits; a longer notice wraps to the window's width less its margins.
    const int oneLine =
        label_->fontMetrics()
            .boundingRect(QRect(0, 0, 1 << 20, 1 << 20),
                          int(Qt::AlignLeft) | Qt::TextExpandTabs | Qt::TextWordWrap, label_->text())
            .width();
    const int widest = window->width() - 2 * windowMargin + 2 * shadowMargin;
    const int width = std::max(std::min(oneLine + chrome, widest), chrome + 1);
    const QSize size(width, heightForWidth(width));
    // The visible box's bottom edge lies 24 px above the window's.
    move((window->width() - size.width()) / 2,
         window->height() - windowMargin - size.height() + shadowMargin);
    resize(size);
}

bool Toast::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    return QWidget::eventFilter(watched, event);
}

void Toast::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
    // A soft wide shadow 2 px down, then a thin one half a pixel down.
    for (int step = 8; step >= 1; --step) {
        QColor shade = Theme::shadow();
        shade.setAlphaF(Theme::shadow().alphaF() / 8);
        painter.setPen(Qt::NoPen);
        painter.setBrush(shade);
        painter.drawRoundedRect(box.adjusted(-step, -step + 2, step, step + 2), 5 + step, 5 + step);
    }
    painter.setBrush(Theme::shadowSoft());
    painter.drawRoundedRect(box.adjusted(-0.5, 0, 0.5, 1), 5, 5);
    painter.setPen(QPen(Theme::line(), 1));
    painter.setBrush(Theme::card());
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
}

} // namespace vesk
