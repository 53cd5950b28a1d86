#pragma once

// The frame of the reader's popovers: a frameless Qt::Popup shown below its anchor and kept on the screen's
// available geometry. A click outside or Escape closes it; choices inside leave it open. Also the plain
// row button the popovers list their choices with.

#include <QAbstractButton>
#include <QFrame>
#include <QPoint>
#include <QRect>
#include <QSize>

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
    // Fits the height to the content after it changed, below the same anchor.
    void refit();
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QRect anchor_;
    QRect available_;
};

// A full-width text button with a rounded hover fill, for the choices listed in a popover.
class PopoverRow : public QAbstractButton {
    Q_OBJECT
public:
    PopoverRow(const QString& text, double fontSize, int minHeight, double radius, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    int minHeight_;
    double radius_;
};

} // namespace vesk
