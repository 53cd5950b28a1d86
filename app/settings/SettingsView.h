#pragma once

// The Settings pane: one scrolling column of titled groups (Profile, Model, Permissions, Ignore, and the
// Account group last), and the pieces every group is made of. The main window builds the pane each time
// Settings is chosen, so edits that were not saved are gone when the learner comes back.

#include "service/Account.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>

#include <optional>

class QVBoxLayout;
class QHBoxLayout;

namespace vesk {

class AppModel;
class ProfileSection;
class ModelSection;
class PermissionsSection;
class IgnoreSection;
class SettingsColumn;
class FnTap;
class Places;

// A titled group: the title, a card holding the rows one under another, and an optional footer.
class SettingsGroup : public QWidget {
    Q_OBJECT
public:
    SettingsGroup(const QString& title, QWidget* parent = nullptr,
                  const std::optional<QString>& footer = std::nullopt);
    void addRow(QWidget* row);
    QWidget* card() const { return card_; }
    QVBoxLayout* rows() const { return rows_; }

private:
    QWidget* card_;
    QVBoxLayout* rows_;
};

// One line of a group: the label (with an optional detail under it) and the control at the trailing edge.
class SettingsRow final : public QWidget {
    Q_OBJECT
public:
    SettingsRow(const QString& label, QWidget* control, QWidget* parent = nullptr,
                const std::optional<QString>& detail = std::nullopt);
    QString label() const { return label_->text(); }
    // Empty when the row has no detail.
    QString detail() const { return detail_ ? detail_->text() : QString(); }
    bool hasDetail() const { return detail_ != nullptr; }
    QLabel* detailLabel() const { return detail_; }
    QWidget* control() const { return control_; }
    void setLabel(const QString& label, const std::optional<QString>& detail);

private:
    QLabel* label_;
    QLabel* detail_ = nullptr;
    QVBoxLayout* texts_;
    QWidget* control_;
};

// The trailing line of action buttons at a group's foot.
class SettingsActions final : public QWidget {
    Q_OBJECT
public:
    explicit SettingsActions(QWidget* parent = nullptr);
    void add(QWidget* button);

private:
    QHBoxLayout* box_;
};

// The settings field look: no frame, text at the trailing edge, 13.5 px in the secondary ink.
void settingsField(QLineEdit& field, const QString& placeholder);

// A small status mark: "text ✓" in green on pale green, or "⚠ text" in amber on pale amber.
class Status final : public QLabel {
    Q_OBJECT
public:
    Status(bool ok, const QString& text, QWidget* parent = nullptr);
    void set(bool ok, const QString& text);
    bool ok() const { return ok_; }
    static QString shown(bool ok, const QString& text);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool ok_ = true;
};

// The Account row's label and detail for a stored account.
struct AccountLine {
    QString label;
    std::optional<QString> detail;
    bool operator==(const AccountLine&) const = default;
};
AccountLine accountLine(const std::optional<Account>& account);

class SettingsView final : public QScrollArea {
    Q_OBJECT
public:
    SettingsView(AppModel& app, FnTap& fn, Places& places, QWidget* parent = nullptr);
    QString title() const { return QStringLiteral("Settings"); }
    ProfileSection* profile() const { return profile_; }
    ModelSection* model() const { return model_; }
    PermissionsSection* permissions() const { return permissions_; }
    IgnoreSection* ignore() const { return ignore_; }
    SettingsGroup* account() const { return account_; }
    SettingsRow* accountRow() const { return accountRow_; }
    QPushButton* signOutButton() const { return signOut_; }
    SettingsColumn* column() const { return column_; }

private:
    void showAccount();

    AppModel& app_;
    SettingsColumn* column_;
    ProfileSection* profile_;
    ModelSection* model_;
    PermissionsSection* permissions_;
    IgnoreSection* ignore_;
    SettingsGroup* account_;
    SettingsRow* accountRow_;
    QPushButton* signOut_;
};

} // namespace vesk
