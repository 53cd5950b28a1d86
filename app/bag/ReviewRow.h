#pragma once

// The review row under a card's detail: "Review" and the four grade buttons, each with the relative time
// of the card's next review after that grade, and Ctrl+1 to Ctrl+4. Each press or shortcut sends its own
// review; a held key's auto-repeat sends none. The review is not tied to the row: it finishes, and calls
// `graded`, even when the row is gone by then.

#include "service/Card.h"

#include <QPushButton>
#include <QShortcut>
#include <QWidget>

#include <array>
#include <functional>

namespace vesk {

class AppModel;

class ReviewRow final : public QWidget {
    Q_OBJECT
public:
    ReviewRow(AppModel& app, const CardDetail& detail, std::function<void()> graded, QWidget* parent = nullptr);

    // Again, Hard, Good, Easy.
    QPushButton* button(int grade) const { return buttons_.at(grade - 1); }
    QShortcut* shortcut(int grade) const { return shortcuts_.at(grade - 1); }
    // Stores a review of the card with this grade (1 to 4), then calls `graded`; a failure is a notice.
    void grade(int grade);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    AppModel& app_;
    std::string card_;
    std::function<void()> graded_;
    std::array<QPushButton*, 4> buttons_{};
    std::array<QShortcut*, 4> shortcuts_{};
};

} // namespace vesk
