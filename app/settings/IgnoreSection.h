#pragma once

// The Ignore group of the Settings pane: the applications and sites capture leaves alone. It shows the place
// tracker's list and never edits a copy: each change goes to the service through the tracker, and only the
// list the service stored comes back into the rows. Changes wait while the list is still loading.

#include "settings/SettingsView.h"

#include <QProgressBar>
#include <QStringList>

#include <vector>

namespace vesk {

class Places;

// `text` without the Unicode space separators and tabs at both ends; line breaks stay.
QString trimSpaceSeparators(const QString& text);

// A small indeterminate progress mark.
QProgressBar* smallSpinner(const QString& name);

class IgnoreSection final : public SettingsGroup {
    Q_OBJECT
public:
    explicit IgnoreSection(Places& places, QWidget* parent = nullptr);

    void add();
    void remove(const QString& entry);

    const QStringList& entries() const { return entries_; }
    bool loading() const;
    // The "Loading" row while the tracker loads its list; null otherwise.
    SettingsRow* loadingRow() const { return loading_; }
    // In its place after a failed load: the reason and "Try again"; null otherwise.
    SettingsRow* loadFailedRow() const { return loadFailed_; }
    struct EntryRow {
        SettingsRow* row;
        QPushButton* remove;
    };
    const std::vector<EntryRow>& entryRows() const { return entryRows_; }
    QLineEdit* addField() const { return field_; }
    QPushButton* addButton() const { return addButton_; }
    // The last failed save's message; hidden while there is none.
    QLabel* failureLine() const { return failure_; }

private:
    void mirror();
    void updateAdd();
    void save(std::function<std::vector<std::string>(const std::vector<std::string>&)> edit);
    void setFailure(const std::optional<QString>& text);

    Places& places_;
    QStringList entries_;
    SettingsRow* loading_ = nullptr;
    SettingsRow* loadFailed_ = nullptr;
    std::vector<EntryRow> entryRows_;
    QWidget* addRow_;
    QLineEdit* field_;
    QPushButton* addButton_;
    QLabel* failure_;
};

} // namespace vesk
