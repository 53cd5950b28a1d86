#pragma once

// The lettered answer tile of an answered quiz, exam task or material question: the letter, the option's
// view, and a fill that follows its TileState. The pressable tile of an open one is OptionButton, laid out
// alike.

#include "components/TileState.h"

#include <QFont>
#include <QWidget>

class QLabel;

namespace vesk {

class OptionRow final : public QWidget {
    Q_OBJECT
public:
    OptionRow(int index, TileState state, QWidget* content, QWidget* parent = nullptr);

    // "A" for 0, "B" for 1, …, wrapping to "A" after "Z".
    static QChar letter(int index);
    static QFont letterFont();
    // The tile's inner margins at its sides and ends, the letter's column and the room after it.
    static constexpr int sideMargin = 12;
    static constexpr int endMargin = 8;
    static constexpr int letterWidth = 12;
    static constexpr int spacing = 12;

    TileState state() const { return state_; }
    QLabel* letterLabel() const { return letter_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* letter_;
    TileState state_;
};

} // namespace vesk
