#pragma once

// The learner's goal in one language, the lower half of the language popover: a chip per level, a row per
// exam of that language, and a field for a goal in their own words. Every choice saves the profile's goal
// for the language at once (AppModel::saveLanguage); what is current follows the profile.

#include "reader/Popover.h"

#include <QString>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;
class QLineEdit;
class QVBoxLayout;

namespace vesk {

class AppModel;
struct ExamGoal;

// What the own-words field shows for a language: the goal's level when it is neither an exam nor one of the
// harness's levels, else nothing.
QString ownWords(const AppModel& app, const std::optional<std::string>& lang);

// A level to study at: current when the goal is that level without an exam.
class LevelChip final : public PopoverChoice {
    Q_OBJECT
public:
    LevelChip(const QString& level, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// An exam of the language: a checkmark while current, its name and its level's badge.
class ExamRow final : public PopoverChoice {
    Q_OBJECT
public:
    ExamRow(const QString& name, const QString& level, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString level_;
};

class GoalEditor final : public QWidget {
    Q_OBJECT
public:
    GoalEditor(AppModel& app, const std::string& lang, QWidget* parent = nullptr);

    // Shows the chips and exams of another language; the own-words field keeps its text.
    void setLanguage(const std::string& lang);
    const std::string& language() const { return lang_; }
    // The own-words field's text (the popover sets it when it shows and after a language change).
    void setWords(const QString& words);
    QString words() const;

    const std::vector<LevelChip*>& levelChips() const { return chips_; }
    const std::vector<ExamRow*>& examRows() const { return exams_; }
    QLineEdit* wordsField() const { return field_; }

private:
    void rebuild();
    void markCurrent();
    void save(std::optional<std::string> level, std::optional<std::string> exam);
    void saveWords();

    AppModel& app_;
    std::string lang_;
    QHBoxLayout* chipRow_;
    QVBoxLayout* examList_;
    QLineEdit* field_;
    std::vector<LevelChip*> chips_;
    std::vector<ExamRow*> exams_;
};

} // namespace vesk
