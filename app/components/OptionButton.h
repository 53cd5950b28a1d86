#pragma once

// The pressable lettered answer tile of quizzes, exam tasks and a material's questions: the letter and the
// option's text drawn on the fill of its TileState, in one widget, so that a screen reader hears one change
// when the tile turns on or off rather than one for each part of it.

#include "components/TileState.h"

#include <QAbstractButton>
#include <QString>

namespace vesk {

class OptionButton final : public QAbstractButton {
    Q_OBJECT
public:
    // Named "<letter> <option>" for a screen reader.
    OptionButton(int index, const QString& option, QWidget* parent = nullptr);

    const QString& option() const { return option_; }
    TileState state() const { return state_; }
    void setState(TileState state);
    // Whether the tile takes the hover fill (while it can be answered).
    void setInteractive(bool interactive);
    bool interactive() const { return interactive_; }
    bool showsHoverFill() const;
    // Where the letter is drawn.
    QRect letterRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QChar letter_;
    QString option_;
    TileState state_ = TileState::plain;
    bool interactive_ = false;
    bool hovered_ = false;
};

} // namespace vesk
