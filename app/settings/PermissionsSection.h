#pragma once

// The Permissions group of the Settings pane: what capture in other applications needs from the desktop.
// The session's accessibility switch (org.a11y.Status.IsEnabled), which "Allow…" turns on only when pressed,
// and the hold key with its detector's own state and problem. Both are read again every 2 s while the group
// shows; each read also hands a changed "holdKey" default to the detector.

#include "settings/SettingsView.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vesk {

class AppModel;
class FnTap;
class ClockTimer;

// The session-wide accessibility switch on the session bus. Answers arrive on the GUI thread, on `this`.
class AccessibilitySwitch final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // False when the accessibility bus does not answer.
    void read(std::function<void(bool enabled)> done);
    // Turns the switch on; `done` gets the bus's error text, or nothing.
    void enable(std::function<void(std::optional<QString> error)> done);
};

class PermissionsSection final : public SettingsGroup {
    Q_OBJECT
public:
    PermissionsSection(AppModel& app, FnTap& fn, QWidget* parent = nullptr);
    ~PermissionsSection() override;

    // Reads both values again.
    void refresh();

    // None until the first answer of the bus.
    const std::optional<bool>& trusted() const { return trusted_; }
    SettingsRow* accessibilityRow() const { return accessibilityRow_; }
    Status* allowedMark() const { return allowed_; }
    QPushButton* allowButton() const { return allow_; }
    SettingsRow* holdKeyRow() const { return holdKeyRow_; }
    Status* holdKeyMark() const { return holdKeyMark_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void tick();
    void showAccessibility();
    void showHoldKey();
    void allow();

    AppModel& app_;
    FnTap& fn_;
    AccessibilitySwitch* switch_;
    std::optional<bool> trusted_;
    bool reading_ = false;
    std::unique_ptr<ClockTimer> timer_;
    SettingsRow* accessibilityRow_;
    QWidget* spinner_;
    Status* allowed_;
    QPushButton* allow_;
    SettingsRow* holdKeyRow_;
    Status* holdKeyMark_;
};

} // namespace vesk
