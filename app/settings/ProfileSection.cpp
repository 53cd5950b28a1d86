#include "settings/ProfileSection.h"

#include "Retire.h"
#include "Theme.h"
#include "state/AppModel.h"
#include "state/LanguageChoices.h"
#include "text/DataLabel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace vesk {

namespace {

// The typed text as the service gets it: trimmed, and absent when nothing is left.
std::optional<std::string> trimmedOrAbsent(const std::optional<std::string>& value) {
    if (!value)
        return std::nullopt;
    const QString trimmed = trimSpacesAndTabs(QString::fromStdString(*value));
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed.toStdString();
}

} // namespace

QString defaultVoice() {
    return QStringLiteral(VESK_DEFAULT_VOICE);
}

QString trimSpacesAndTabs(const QString& text) {
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    qsizetype start = 0, end = text.size();
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

ProfileSection::ProfileSection(AppModel& app, QWidget* parent)
    : SettingsGroup(QStringLiteral("Profile"), parent), app_(app) {
    picker_ = new LanguagePicker();
    picker_->setAccessibleName(QStringLiteral("You speak"));
    connect(picker_, &QComboBox::activated, this,
            [this](int index) { pick(picker_->itemData(index).toString()); });
    addRow(new SettingsRow(QStringLiteral("You speak"), picker_));

    voice_ = new QLineEdit();
    voice_->setAccessibleName(QStringLiteral("Voice id"));
    settingsField(*voice_, QStringLiteral("ElevenLabs voice id"));
    voice_->setMinimumWidth(220);
    connect(voice_, &QLineEdit::textChanged, this, &ProfileSection::updateSave);
    addRow(new SettingsRow(QStringLiteral("Voice id"), voice_));

    actions_ = new SettingsActions();
    save_ = new QPushButton(QStringLiteral("Save profile"));
    connect(save_, &QPushButton::clicked, this, &ProfileSection::save);
    actions_->add(save_);
    addRow(actions_);

    voice_->setText(defaultVoice());
    pick(support_);
    showGoals();
    load(app_.profile());
    connect(&app_, &AppModel::profileChanged, this, [this] {
        load(app_.profile());
        updateSave();
    });
    connect(&app_, &AppModel::profileLoadedChanged, this, &ProfileSection::updateSave);
    updateSave();
}

void ProfileSection::load(const std::optional<Profile>& profile) {
    if (!profile)
        return;
    pick(QString::fromStdString(profile->support));
    voice_->setText(QString::fromStdString(profile->voice));
    goals_ = profile->languages;
    showGoals();
}

// A code the list does not hold leaves the picker without a choice; the code itself is kept.
void ProfileSection::pick(const QString& code) {
    support_ = code;
    picker_->setCode(code);
}

void ProfileSection::showGoals() {
    retire(std::exchange(hint_, nullptr));
    for (const GoalRow& goal : goalRows_)
        retire(goal.row);
    goalRows_.clear();

    int at = rows()->indexOf(actions_);
    if (goals_.empty()) {
        auto* note = new QLabel(QStringLiteral("They appear here when a text first gets its language."));
        makePlain(*note);
        note->setWordWrap(true);
        note->setFont(Theme::font(12));
        QPalette palette = note->palette();
        palette.setColor(QPalette::WindowText, Theme::inkMuted());
        note->setPalette(palette);
        hint_ = new SettingsRow(QStringLiteral("Your languages"), note, card());
        rows()->insertWidget(at, hint_);
        return;
    }
    for (std::size_t i = 0; i < goals_.size(); ++i) {
        const LanguageGoal& goal = goals_[i];
        auto* fields = new QWidget();
        auto* box = new QHBoxLayout(fields);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(16);
        auto* level = new QLineEdit(QString::fromStdString(goal.level.value_or("")), fields);
        level->setAccessibleName(QStringLiteral("Level"));
        settingsField(*level, QStringLiteral("level, e.g. A2"));
        level->setFixedWidth(96);
        auto* exam = new QLineEdit(QString::fromStdString(goal.exam.value_or("")), fields);
        exam->setAccessibleName(QStringLiteral("Exam"));
        settingsField(*exam, QStringLiteral("exam, e.g. inburgering A2"));
        exam->setMinimumWidth(200);
        box->addWidget(level);
        box->addWidget(exam);
        // Typing stores the text unchanged; an emptied field is an empty text until the save.
        connect(level, &QLineEdit::textEdited, this,
                [this, i](const QString& text) { goals_[i].level = text.toStdString(); });
        connect(exam, &QLineEdit::textEdited, this,
                [this, i](const QString& text) { goals_[i].exam = text.toStdString(); });
        auto* row = new SettingsRow(languageName(QString::fromStdString(goal.lang)), fields, card());
        rows()->insertWidget(at++, row);
        goalRows_.push_back({goal.lang, row, level, exam});
    }
}

// A profile that could not be loaded is not replaced by one the learner never saw.
bool ProfileSection::profileKnown() const {
    return app_.profile() || app_.profileLoaded();
}

void ProfileSection::updateSave() {
    save_->setVisible(profileKnown());
    save_->setEnabled(!trimSpacesAndTabs(voice_->text()).isEmpty());
}

Profile ProfileSection::edited() const {
    Profile profile{support_.toStdString(), trimSpacesAndTabs(voice_->text()).toStdString(), {}};
    for (const LanguageGoal& goal : goals_)
        profile.languages.push_back({goal.lang, trimmedOrAbsent(goal.level), trimmedOrAbsent(goal.exam)});
    return profile;
}

void ProfileSection::save() {
    if (!save_->isEnabled() || !profileKnown())
        return;
    app_.saveProfile(edited());
}

} // namespace vesk
