#include "reader/GoalEditor.h"

#include "AppModel.h"
#include "Symbols.h"
#include "Theme.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vesk {

namespace {

QPainterPath rounded(const QRectF& box, double radius) {
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    return shape;
}

bool isLevel(const AppModel& app, const std::string& level) {
    const auto& levels = app.harness()->goals.levels;
    return std::find(levels.begin(), levels.end(), level) != levels.end();
}

// The own-words row: the field and the return symbol on the fill.
class WordsRow final : public QWidget {
public:
    WordsRow(QLineEdit* field, QWidget* parent) : QWidget(parent) {
        setFixedHeight(28);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 0, 8, 0);
        row->setSpacing(8);
        row->addWidget(field, 1);
        auto* symbol = new QLabel(this);
        symbol->setPixmap(
            Symbols::pixmap(QStringLiteral("return"), Theme::inkMuted(), 12, devicePixelRatioF()));
        row->addWidget(symbol, 0, Qt::AlignVCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(rounded(QRectF(rect()), 5), Theme::fill());
    }
};

} // namespace

QString ownWords(const AppModel& app, const std::optional<std::string>& lang) {
    if (!lang)
        return {};
    const auto goal = app.languageGoal(*lang);
    if (!goal || goal->exam || !goal->level || isLevel(app, *goal->level))
        return {};
    return QString::fromStdString(*goal->level);
}

LevelChip::LevelChip(const QString& level, QWidget* parent) : QAbstractButton(parent), level_(level) {
    setText(level);
    setAccessibleName(level);
    setToolTip(QStringLiteral("Study at ") + level);
    setFont(Theme::font(12, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCheckable(false);
}

void LevelChip::setCurrent(bool current) {
    if (current_ == current)
        return;
    current_ = current;
    update();
}

QSize LevelChip::sizeHint() const {
    return {int(std::ceil(QFontMetricsF(font()).horizontalAdvance(level_))) + 8, 28};
}

QSize LevelChip::minimumSizeHint() const {
    return {10, 28};
}

void LevelChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Theme::Tint tint = Theme::levelTint(level_);
    const double border = current_ ? 1.5 : 1;
    const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    const QPainterPath shape = rounded(box, 5);
    painter.fillPath(shape, current_ ? tint.soft : Theme::card());
    if (!current_ && underMouse())
        painter.fillPath(shape, Theme::hover());
    painter.setPen(QPen(current_ ? tint.ink : Theme::line(), border));
    painter.drawPath(shape);
    painter.setPen(tint.ink);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine,
                     QFontMetrics(font()).elidedText(level_, Qt::ElideRight, width() - 4));
}

ExamRow::ExamRow(const QString& name, const QString& level, QWidget* parent)
    : QAbstractButton(parent), name_(name), level_(level) {
    setText(name);
    setAccessibleName(name);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ExamRow::setCurrent(bool current) {
    if (current_ == current)
        return;
    current_ = current;
    update();
}

QSize ExamRow::sizeHint() const {
    const QFontMetricsF name(Theme::font(13.5, QFont::Medium));
    const QFontMetricsF badge(Theme::font(10.5, QFont::DemiBold));
    const double width =
        8 + 10.5 + 8 + name.horizontalAdvance(name_) + 8 + 8 + badge.horizontalAdvance(level_) + 8 + 8;
    return {int(std::ceil(width)), 28};
}

QSize ExamRow::minimumSizeHint() const {
    return {60, 28};
}

void ExamRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = rounded(QRectF(rect()), 5);
    if (current_)
        painter.fillPath(shape, Theme::fill());
    else if (underMouse())
        painter.fillPath(shape, Theme::hover());
    const Theme::Tint tint = Theme::levelTint(level_);
    double x = 8;
    if (current_)
        painter.drawPixmap(QPointF(x, (height() - 10.5) / 2),
                           Symbols::pixmap(QStringLiteral("checkmark"), tint.ink, 10.5, devicePixelRatioF()));
    x += 10.5 + 8;

    const QFont badgeFont = Theme::font(10.5, QFont::DemiBold);
    const double badgeWidth = QFontMetricsF(badgeFont).horizontalAdvance(level_) + 8;
    const QRectF badge(width() - 8 - badgeWidth, (height() - 18) / 2.0, badgeWidth, 18);
    painter.fillPath(rounded(badge, 3), tint.soft);
    painter.setFont(badgeFont);
    painter.setPen(tint.ink);
    painter.drawText(badge, Qt::AlignCenter | Qt::TextSingleLine, level_);

    const QFont nameFont = Theme::font(13.5, current_ ? QFont::Medium : QFont::Normal);
    const double room = std::max(0.0, badge.left() - 8 - x);
    painter.setFont(nameFont);
    painter.setPen(Theme::ink());
    painter.drawText(QRectF(x, 0, room, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetrics(nameFont).elidedText(name_, Qt::ElideRight, int(room)));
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
    field_->setFont(Theme::font(13.5));
    field_->setFrame(false);
    field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    connect(field_, &QLineEdit::returnPressed, this, &GoalEditor::saveWords);
    column->addWidget(new WordsRow(field_, this));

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
        delete chip;
    for (auto* row : exams_)
        delete row;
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
