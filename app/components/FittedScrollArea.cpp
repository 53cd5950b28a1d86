#include "components/FittedScrollArea.h"

#include <QEvent>
#include <QLayout>
#include <QScrollBar>

namespace vesk {

namespace {

// Its size hints are its size: the scroll area asks for them on every change and must not reach the rows.
class Column : public QWidget {
public:
    QSize sizeHint() const override { return size(); }
    QSize minimumSizeHint() const override { return {0, 0}; }
};

} // namespace

FittedScrollArea::FittedScrollArea(int maxWidth, QWidget* parent)
    : QScrollArea(parent), column_(new Column), maxWidth_(maxWidth) {
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setWidget(column_);
    // The column paints only its background: growing at its end paints only the new strip.
    column_->setAttribute(Qt::WA_StaticContents);
    column_->installEventFilter(this);
}

void FittedScrollArea::fit() {
    QLayout* layout = column_->layout();
    if (!layout || fitting_)
        return;
    fitting_ = true;
    const int frame = 2 * frameWidth();
    const int full = std::max(0, width() - frame);
    const int high = std::max(0, height() - frame);
    const int bar = verticalScrollBar()->sizeHint().width();
    const auto widthFor = [&](bool shown) { return std::max(0, std::min(full - (shown ? bar : 0), maxWidth_)); };
    // The room below a widget counts as wanted height, at the widget's place as last laid out.
    const auto heightAt = [this, layout, high](int w) {
        const int rows =
            layout->hasHeightForWidth() ? layout->totalHeightForWidth(w) : layout->totalMinimumSize().height();
        return roomFor_ ? std::max(rows, topOf(*roomFor_) + high) : rows;
    };
    // The bar keeps its state while that still holds, so that a change asks the rows at one width only.
    int width = widthFor(barShown_);
    int wanted = heightAt(width);
    if (barShown_ && wanted <= high) {
        const int without = widthFor(false);
        const int there = without == width ? wanted : heightAt(without);
        if (there <= high) {
            barShown_ = false;
            width = without;
            wanted = there;
        }
    } else if (!barShown_ && wanted > high) {
        barShown_ = true;
        width = widthFor(true);
        wanted = heightAt(width);
    }
    // Setting a policy lays the scroll area's children out again, even the same policy.
    if (const auto policy = barShown_ ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
        policy != verticalScrollBarPolicy())
        setVerticalScrollBarPolicy(policy);
    column_->resize(width, std::max(wanted, high));
    layout->activate();
    // The widget's place at the new width.
    if (roomFor_ && topOf(*roomFor_) + high > column_->height()) {
        column_->resize(width, topOf(*roomFor_) + high);
        layout->activate();
    }
    fitting_ = false;
}

void FittedScrollArea::keepRoomBelow(QWidget* widget) {
    roomFor_ = widget;
    fit();
}

int FittedScrollArea::topOf(const QWidget& widget) const {
    return widget.mapTo(column_, QPoint()).y();
}

QSize FittedScrollArea::minimumSizeHint() const {
    QSize least = QScrollArea::minimumSizeHint();
    if (const QLayout* layout = column_->layout())
        least.setWidth(std::max(least.width(), std::min(layout->totalMinimumSize().width(), maxWidth_) +
                                                   2 * frameWidth() +
                                                   verticalScrollBar()->sizeHint().width()));
    return least;
}

bool FittedScrollArea::eventFilter(QObject* watched, QEvent* event) {
    if (watched == column_ && event->type() == QEvent::LayoutRequest) {
        // A wider least column widens the window's least size; the rows' own changes leave it.
        if (const int least = minimumSizeHint().width(); least != leastWidth_) {
            leastWidth_ = least;
            updateGeometry();
        }
        fit();
    }
    return QScrollArea::eventFilter(watched, event);
}

void FittedScrollArea::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    fit();
}

} // namespace vesk
