#include "reader/GoalEditor.h"

#include "Retire.h"
#include "Symbols.h"
#include "Theme.h"
#include "state/AppModel.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vesk {

namespace {

bool isLevel(const AppModel& app, const std::string& level) {
    const auto& levels = app.harness()->goals.levels;
    return std::find(levels.begin(), levels.end(), level) != levels.end();
}

} // namespace

QString ownWords(const AppModel& app, const std::optional<std::string>& lang) {
    if (!lang)
        return {};
    const auto goal = app.languageGoal(*lang);
    if (!goal || goal->exam || !goal->level || isLevel(app, *goal->level))
        return {};
    return QString::fromStdString(*goal->level);
}

LevelChip::LevelChip(const QString& level, QWidget* parent) : PopoverChoice(parent) {
    setText(level);
    setAccessibleName(level);
    setToolTip(QStringLiteral("Study at ") + level);
    setFont(Theme::font(12, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LevelChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Theme::Tint tint = Theme::levelTint(text());
    const double border = current() ? 1.5 : 1;
    const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    const QPainterPath shape = roundedPath(box, 5);
    painter.fillPath(shape, current() ? tint.soft : Theme::card());
    if (hovered())
        painter.fillPath(shape, Theme::hover());
    painter.setPen(QPen(current() ? tint.ink : Theme::line(), border));
    painter.drawPath(shape);
    painter.setPen(tint.ink);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine,
                     QFontMetrics(font()).elidedText(text(), Qt::ElideRight, width() - 4));
}

ExamRow::ExamRow(const QString& name, const QString& level, QWidget* parent)
    : PopoverChoice(parent), level_(level) {
    setText(name);
    setAccessibleName(name);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize ExamRow::sizeHint() const {
    const QFontMetricsF name(Theme::font(13.5, QFont::Medium));
    const QFontMetricsF badge(Theme::font(10.5, QFont::DemiBold));
    const double width =
        8 + 10.5 + 8 + name.horizontalAdvance(text()) + 8 + 8 + badge.horizontalAdvance(level_) + 8 + 8;
    return {int(std::ceil(width)), 28};
}

QSize ExamRow::minimumSizeHint() const {
    return {60, 28};
}

void ExamRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = roundedPath(QRectF(rect()), 5);
    if (current())
        painter.fillPath(shape, Theme::fill());
    else if (hovered())
        painter.fillPath(shape, Theme::hover());
    const Theme::Tint tint = Theme::levelTint(level_);
    double x = 8;
    if (current())
        painter.drawPixmap(QPointF(x, (height() - 10.5) / 2),
                           Symbols::pixmap(QStringLiteral("checkmark"), tint.ink, 10.5, devicePixelRatioF()));
    x += 10.5 + 8;

    const QFont badgeFont = Theme::font(10.5, QFont::DemiBold);
    const double badgeWidth = QFontMetricsF(badgeFont).horizontalAdvance(level_) + 8;
    const QRectF badge(width() - 8 - badgeWidth, (height() - 18) / 2.0, badgeWidth, 18);
    painter.fillPath(roundedPath(badge, 3), tint.soft);
    painter.setFont(badgeFont);
    painter.setPen(tint.ink);
    painter.drawText(badge, Qt::AlignCenter | Qt::TextSingleLine, level_);

    const QFont nameFont = Theme::font(13.5, current() ? QFont::Medium : QFont::Normal);
    const double room = std::max(0.0, badge.left() - 8 - x);
    painter.setFont(nameFont);
    painter.setPen(Theme::ink());
    painter.drawText(QRectF(x, 0, room, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetrics(nameFont).elidedText(text(), Qt::ElideRight, int(room)));
}

GoalEditor::GoalEditor(AppModel& app, const std::string& lang, QWidget* parent)
    : QWidget(parent), app_(app), lang_(lang) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    chipRow_ = new QHBoxLayout;
    chipRow_->setSpacing(4);
    column->addLayout(chipRow_);
    examList_ = new QVBoxLayout;
    examList_->setSpacing(2);
    column->addLayout(examList_);

    field_ = new QLineEdit;
    field_->setAccessibleName(QStringLiteral("Your own words"));
    field_->setPlaceholderText(QStringLiteral("Or your own words, e.g. B1 for work"));
    connect(field_, &QLineEdit::returnPressed, this, &GoalEditor::saveWords);
    column->addWidget(new FieldRow(field_, QStringLiteral("return"), FieldRow::Symbol::after, this));

    connect(&app_, &AppModel::profileChanged, this, &GoalEditor::markCurrent);
    rebuild();
}

void GoalEditor::setLanguage(const std::string& lang) {
    if (lang == lang_)
        return;
    lang_ = lang;
    rebuild();
}

void GoalEditor::setWords(const QString& words) {
    field_->setText(words);
}

QString GoalEditor::words() const {
    return field_->text();
}

void GoalEditor::rebuild() {
    for (auto* chip : chips_)
        retire(chip);
    for (auto* row : exams_)
        retire(row);
    chips_.clear();
    exams_.clear();
    const GoalChoices& goals = app_.harness()->goals;
    for (const auto& level : goals.levels) {
        auto* chip = new LevelChip(QString::fromStdString(level), this);
        connect(chip, &QAbstractButton::clicked, this, [this, level] { save(level, std::nullopt); });
        chipRow_->addWidget(chip, 1);
        chips_.push_back(chip);
    }
    if (auto exams = goals.exams.find(lang_); exams != goals.exams.end())
        for (const auto& exam : exams->second) {
            auto* row =
                new ExamRow(QString::fromStdString(exam.name), QString::fromStdString(exam.level), this);
            connect(row, &QAbstractButton::clicked, this, [this, exam] { save(exam.level, exam.name); });
            examList_->addWidget(row);
            exams_.push_back(row);
        }
    markCurrent();
}

void GoalEditor::markCurrent() {
    const auto goal = app_.languageGoal(lang_);
    for (auto* chip : chips_)
        chip->setCurrent(goal && !goal->exam && goal->level == chip->text().toStdString());
    for (auto* row : exams_)
        row->setCurrent(goal && goal->exam == row->text().toStdString());
}

void GoalEditor::save(std::optional<std::string> level, std::optional<std::string> exam) {
    app_.saveLanguage(LanguageGoal{lang_, std::move(level), std::move(exam)});
}

void GoalEditor::saveWords() {
    const QString words = field_->text().trimmed();
    if (words.isEmpty())
        return;
    save(words.toStdString(), std::nullopt);
}

} // namespace vesk
