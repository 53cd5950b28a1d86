#pragma once

// The Profile group of the Settings pane: the support language, the voice and each studied language's level
// and exam. It edits a copy of the shared profile, reloads whenever that profile changes (unsaved edits
// included) and sends the whole profile with "Save profile", offered only once the profile is known.

#include "settings/LanguagePicker.h"
#include "settings/SettingsView.h"

#include "service/Account.h"

#include <vector>

namespace vesk {

class AppModel;

// The voice a new profile starts with (a build setting).
QString defaultVoice();
// `text` without leading and trailing spaces and tabs; line breaks stay.
QString trimSpacesAndTabs(const QString& text);

class ProfileSection final : public SettingsGroup {
    Q_OBJECT
public:
    explicit ProfileSection(AppModel& app, QWidget* parent = nullptr);

    // Takes the profile's values; nothing changes without one.
    void load(const std::optional<Profile>& profile);
    void save();
    // The profile "Save profile" sends: trimmed, emptied level and exam absent.
    Profile edited() const;

    const QString& support() const { return support_; }
    LanguagePicker* supportPicker() const { return picker_; }
    QLineEdit* voiceField() const { return voice_; }
    QPushButton* saveButton() const { return save_; }
    // The hint row shown while there are no languages; null otherwise.
    SettingsRow* hintRow() const { return hint_; }
    // One row per goal: its level and exam fields.
    struct GoalRow {
        std::string lang;
        SettingsRow* row;
        QLineEdit* level;
        QLineEdit* exam;
    };
    const std::vector<GoalRow>& goalRows() const { return goalRows_; }

private:
    void showGoals();
    void pick(const QString& code);
    void updateSave();
    bool profileKnown() const;

    AppModel& app_;
    QString support_ = QStringLiteral("en");
    std::vector<LanguageGoal> goals_;
    LanguagePicker* picker_;
    QLineEdit* voice_;
    SettingsRow* hint_ = nullptr;
    std::vector<GoalRow> goalRows_;
    SettingsActions* actions_;
    QPushButton* save_;
};

} // namespace vesk
