#pragma once

// The Model group of the Settings pane: how the tutor's model is reached (the hosted gateway, the Claude
// plan through its command line, or a key-based provider), what the mode needs, whether it is usable (the
// hosted test credit, the plan check), and "Save model". Keys live in one keyring item per mode and host,
// so a provider never gets another provider's key; an address that carries a key needs https unless it is
// on this computer.

#include "settings/SettingsView.h"

#include "Async.h"

#include "models/ModelConnection.h"
#include "models/PlanStatus.h"
#include "service/Account.h"

#include <QComboBox>
#include <QProgressBar>

#include <exception>
#include <optional>
#include <string>
#include <variant>

namespace vesk {

class AppModel;

class ModelSection final : public SettingsGroup {
    Q_OBJECT
public:
    explicit ModelSection(AppModel& app, QWidget* parent = nullptr);

    // The identity of a plan check: a new mode or another "Check again" starts a new one.
    struct PlanCheck {
        ModelMode mode;
        int checks;
        bool operator==(const PlanCheck&) const = default;
    };

    static QString modeLabel(ModelMode mode);
    // The connection the form starts from in a mode that is not the stored one.
    static ModelConnection presetForMode(ModelMode mode);
    // "$0.40 of $5.00 used", without the locale.
    static QString creditText(const Usage& usage);

    // Fills the form from a connection; the key field, the key state and the checks stay.
    void load(const ModelConnection& connection);
    // What the picker does: the stored values in the stored mode, else the mode's preset.
    void changeMode(ModelMode mode);
    ModelConnection makeConnection() const;
    void save();

    ModelMode mode() const { return mode_; }
    bool needsBaseURL() const;
    // The trimmed address when it parses with a host.
    std::optional<std::string> parsedBaseURL() const;
    QString defaultFastModel() const;
    // Whether the keyring holds a key for the connection being edited.
    bool hasKey() const { return hasKey_; }
    const std::optional<PlanStatus>& plan() const { return plan_; }
    PlanCheck planCheck() const { return {mode_, checks_}; }

    QComboBox* modePicker() const { return picker_; }
    SettingsRow* creditRow() const { return creditRow_; }
    QProgressBar* creditSpinner() const { return creditSpinner_; }
    Status* creditStatus() const { return creditStatus_; }
    SettingsRow* planRow() const { return planRow_; }
    QProgressBar* planSpinner() const { return planSpinner_; }
    Status* planStatus() const { return planStatus_; }
    QLabel* installLink() const { return installLink_; }
    QLabel* signInHint() const { return signInHint_; }
    QPushButton* checkAgainButton() const { return checkAgain_; }
    SettingsRow* urlRow() const { return urlRow_; }
    QLineEdit* urlField() const { return url_; }
    SettingsRow* keyRow() const { return keyRow_; }
    QLineEdit* keyField() const { return key_; }
    SettingsRow* modelRow() const { return modelRow_; }
    QLineEdit* modelField() const { return model_; }
    SettingsRow* fastModelRow() const { return fastRow_; }
    QLineEdit* fastModelField() const { return fast_; }
    SettingsRow* effortRow() const { return effortRow_; }
    QLineEdit* effortField() const { return effort_; }
    // Why "Save model" is refused although a model and an address are given; hidden otherwise.
    QLabel* refusalLine() const { return refusal_; }
    QPushButton* saveButton() const { return save_; }

private:
    void pickMode(ModelMode mode);
    void showMode();
    void updateForm();
    void readHasKey();
    void loadCredit();
    void showCredit();
    void checkPlan();
    void showPlan();
    std::optional<QString> refusal() const;
    QLineEdit* addField(SettingsRow*& row, const QString& label, const QString& placeholder);

    AppModel& app_;
    ModelMode mode_ = ModelConnection::hosted().mode;
    bool hasKey_ = false;
    std::optional<std::string> keyItem_;
    std::optional<PlanStatus> plan_;
    int checks_ = 0;
    std::optional<std::variant<Usage, std::exception_ptr>> credit_;
    RequestSlot creditRequest_;
    RequestSlot planRequest_;

    QComboBox* picker_;
    SettingsRow* creditRow_;
    QProgressBar* creditSpinner_;
    Status* creditStatus_;
    SettingsRow* planRow_;
    QProgressBar* planSpinner_;
    Status* planStatus_;
    QLabel* installLink_;
    QLabel* signInHint_;
    QPushButton* checkAgain_;
    SettingsRow* urlRow_;
    QLineEdit* url_;
    SettingsRow* keyRow_;
    QLineEdit* key_;
    SettingsRow* modelRow_;
    QLineEdit* model_;
    SettingsRow* fastRow_;
    QLineEdit* fast_;
    SettingsRow* effortRow_;
    QLineEdit* effort_;
    QLabel* refusal_;
    QPushButton* save_;
};

} // namespace vesk
