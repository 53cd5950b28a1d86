#pragma once

// The lettered answer tile of quizzes, exam tasks and a material's questions: the letter, the option's
// view, and a fill that follows its TileState. It holds no button: callers make it clickable.

#include "components/TileState.h"

#include <QWidget>

class QLabel;

namespace vesk {

class OptionRow final : public QWidget {
    Q_OBJECT
public:
    OptionRow(int index, TileState state, bool interactive, QWidget* content, QWidget* parent = nullptr);

    // "A" for 0, "B" for 1, …, wrapping to "A" after "Z".
    static QChar letter(int index);

    TileState state() const { return state_; }
    void setState(TileState state);
    void setInteractive(bool interactive);
    bool interactive() const { return interactive_; }
    // Whether the hover fill shows now.
    bool showsHoverFill() const;
    QLabel* letterLabel() const { return letter_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void restyle();

    QLabel* letter_;
    TileState state_;
    bool interactive_;
    bool hovered_ = false;
};

} // namespace vesk
