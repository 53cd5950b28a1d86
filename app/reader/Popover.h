#pragma once

// The frame of the reader's popovers: a frameless Qt::Popup shown below its anchor and kept on the screen's
// available geometry. A click outside or Escape closes it; choices inside leave it open. Also the pieces
// the popovers share: their choice buttons, headings and field rows.

#include <QAbstractButton>
#include <QFont>
#include <QFrame>
#include <QPainterPath>
#include <QPoint>
#include <QRect>
#include <QSize>

class QLabel;
class QLineEdit;

namespace vesk {

// Where a popover of `size` goes for an anchor at `anchor` (global): centred below the anchor, above it
// when it fits there and not below, then moved inside `available`.
QPoint popoverPosition(const QRect& anchor, const QSize& size, const QRect& available);

class Popover : public QFrame {
    Q_OBJECT
public:
    static constexpr int width = 320;
    static constexpr int padding = 16;

    explicit Popover(QWidget* parent = nullptr);

    // Lays the content out at its fixed width and shows it below `anchor`.
    void showBelow(QWidget* anchor);

Q_SIGNALS:
    // Whatever closed it: a click outside, Escape, or the content itself.
    void closed();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Fits the height to the content, below the same anchor.
    void refit();

    QRect anchor_;
    QRect available_;
};

// A rounded rectangle with continuous-looking corners.
QPainterPath roundedPath(const QRectF& box, double radius);
// One line of plain text in the muted ink.
QLabel* mutedLabel(const QString& text, const QFont& font, QWidget* parent);

// A choice inside a popover: shows a rounded hover fill while the pointer is over it, unless it is the
// current choice.
class PopoverChoice : public QAbstractButton {
    Q_OBJECT
public:
    explicit PopoverChoice(QWidget* parent = nullptr);
    void setCurrent(bool current);
    bool current() const { return current_; }
    // A cell 28 px high around its text, that may shrink to almost nothing.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool hovered() const { return underMouse() && !current_; }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    bool current_ = false;
};

// A full-width text choice, for the lists of a popover.
class PopoverRow : public PopoverChoice {
    Q_OBJECT
public:
    PopoverRow(const QString& text, double fontSize, int minHeight, double radius, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int minHeight_;
    double radius_;
};

// A text field on the fill, 28 px high, with a muted symbol before or after it.
class FieldRow final : public QWidget {
    Q_OBJECT
public:
    enum class Symbol { before, after };
    FieldRow(QLineEdit* field, const QString& symbol, Symbol side, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vesk
